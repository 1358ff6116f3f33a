// A 5,000-server subscription (about 10 MB of indented JSON) through parse_servers and
// build_core_config, beside the bare JSON parse of the same text.
//
// Memory is counted by replacing the global allocator: "peak_heap_MiB" is the most heap bytes live
// at once during one iteration, above what was live when it began (the input text is not counted).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "engine/src/config/core_config.hpp"
#include "engine/src/servers.hpp"
#include "engine/src/sys/json.hpp"
#include "bench/counting_allocator.hpp"

namespace {

using lv::sys::Json;

// One server as a real subscription delivers it: a whole client configuration with its own inbounds
// (which the builder replaces), DNS, routing rules and the proxy, direct and block outbounds.
Json server_config(int i) {
    const std::string host = fmt::format("node{}.edge{}.example.test", i, i % 37);
    const std::string uuid = fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", i * 2654435761u, i % 65536,
                                         i % 4096, (i * 7) % 4096, static_cast<unsigned long long>(i) * 1000003u);
    Json proxy;
    switch (i % 4) {
        case 0:
            proxy = {{"protocol", "vless"}, {"tag", "proxy"},
                     {"settings", {{"vnext", {{{"address", host}, {"port", 443},
                                               {"users", {{{"id", uuid}, {"encryption", "none"},
                                                           {"flow", "xtls-rprx-vision"}, {"level", 0}}}}}}}}},
                     {"streamSettings", {{"network", "tcp"}, {"security", "reality"},
                                         {"realitySettings", {{"serverName", "www.example.test"},
                                                              {"fingerprint", "chrome"},
                                                              {"publicKey", "Xk2Fh3vQ9sLmN4pR7tW1yZ5bC8dE0gH6jK3nP2qS4uV"},
                                                              {"shortId", fmt::format("{:08x}", i)},
                                                              {"spiderX", "/"}}}}}};
            break;
        case 1:
            proxy = {{"protocol", "vmess"}, {"tag", "proxy"},
                     {"settings", {{"vnext", {{{"address", host}, {"port", 8443},
                                               {"users", {{{"id", uuid}, {"alterId", 0}, {"security", "auto"}}}}}}}}},
                     {"streamSettings", {{"network", "ws"}, {"security", "tls"},
                                         {"tlsSettings", {{"serverName", host}, {"allowInsecure", false},
                                                          {"alpn", {"h2", "http/1.1"}}, {"fingerprint", "chrome"}}},
                                         {"wsSettings", {{"path", fmt::format("/ws/{}", i)},
                                                         {"headers", {{"Host", host}}}}}}}};
            break;
        case 2:
            proxy = {{"protocol", "trojan"}, {"tag", "proxy"},
                     {"settings", {{"servers", {{{"address", host}, {"port", 443}, {"password", uuid}, {"level", 0}}}}}},
                     {"streamSettings", {{"network", "grpc"}, {"security", "tls"},
                                         {"tlsSettings", {{"serverName", host}, {"alpn", {"h2"}}}},
                                         {"grpcSettings", {{"serviceName", "tunnel"}, {"multiMode", true}}}}}};
            break;
        default:
            proxy = {{"protocol", "shadowsocks"}, {"tag", "proxy"},
                     {"settings", {{"servers", {{{"address", host}, {"port", 8388},
                                                 {"method", "chacha20-ietf-poly1305"}, {"password", uuid}}}}}}};
    }
    proxy["mux"] = {{"enabled", false}, {"concurrency", -1}};
    const Json sniff = {{"enabled", true}, {"destOverride", {"http", "tls"}}};
    return {
        {"remarks", fmt::format("🇳🇱 Нидерланды #{}", i)},
        {"log", {{"loglevel", "warning"}}},
        {"dns", {{"servers", {"1.1.1.1", "8.8.8.8"}}, {"queryStrategy", "UseIPv4"}}},
        {"inbounds", {{{"tag", "socks"}, {"port", 10808}, {"listen", "127.0.0.1"}, {"protocol", "socks"},
                       {"settings", {{"auth", "noauth"}, {"udp", true}}}, {"sniffing", sniff}},
                      {{"tag", "http"}, {"port", 10809}, {"listen", "127.0.0.1"}, {"protocol", "http"},
                       {"sniffing", sniff}}}},
        {"outbounds", {proxy,
                       {{"protocol", "freedom"}, {"tag", "direct"}, {"settings", {{"domainStrategy", "UseIP"}}}},
                       {{"protocol", "blackhole"}, {"tag", "block"}, {"settings", {{"response", {{"type", "http"}}}}}}}},
        {"routing", {{"domainStrategy", "IPIfNonMatch"},
                     {"rules", {{{"type", "field"}, {"outboundTag", "block"}, {"protocol", {"bittorrent"}}},
                                {{"type", "field"}, {"outboundTag", "direct"},
                                 {"domain", {"geosite:private", "geosite:category-ru", "domain:example.test"}}},
                                {{"type", "field"}, {"outboundTag", "direct"}, {"ip", {"geoip:private", "geoip:ru"}}}}}}},
    };
}

const std::string& subscription() {
    static const std::string text = [] {
        Json list = Json::array();
        for (int i = 0; i < 5000; ++i) list.push_back(server_config(i));
        return list.dump(1, '\t');
    }();
    return text;
}

// Runs one measured step per iteration and reports its heap peak (the worst over all iterations).
template <class Step>
void run_measured(benchmark::State& state, Step step) {
    const std::string& text = subscription();
    std::size_t worst = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        step(text);
        worst = std::max(worst, g_peak.load() - base);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
}

void BM_ParseJson(benchmark::State& state) {
    run_measured(state, [](const std::string& text) {
        auto value = lv::sys::parse_json(text);
        if (!value || value->size() != 5000) std::abort();
        benchmark::DoNotOptimize(value);
    });
}

void BM_ParseServers(benchmark::State& state) {
    run_measured(state, [](const std::string& text) {
        auto servers = lv::engine::parse_servers(text);
        if (servers.size() != 5000) std::abort();
        benchmark::DoNotOptimize(servers);
    });
}

// Every server's core configuration built once, as if each were connected to in turn.
void BM_ParseServersAndBuildConfigs(benchmark::State& state) {
    run_measured(state, [](const std::string& text) {
        auto servers = lv::engine::parse_servers(text);
        if (servers.size() != 5000) std::abort();
        std::size_t bytes = 0;
        for (const auto& server : servers) {
            auto built = lv::engine::build_core_config(server.config, 10808, 10809);
            if (!built) std::abort();
            bytes += built->size();
        }
        benchmark::DoNotOptimize(bytes);
    });
}

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseServers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseServersAndBuildConfigs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
