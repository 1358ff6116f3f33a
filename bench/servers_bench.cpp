// A 5,000-server subscription (about 10 MB of indented JSON) through parse_servers and
// build_core_config, beside their anchor, the JSON library's bare parse of the same text. The timed
// steps are warm (one untimed run first).
//
// "HeapPeak/..." runs the same steps with the C++ heap counted, apart from the timed ones, whose
// allocations the counting would slow: "peak_heap_MiB" is the most heap bytes live at once during
// one step, above what was live when it began (the input text is not counted).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "engine/src/config/core_config.hpp"
#include "engine/src/servers.hpp"
#include "engine/src/sys/json.hpp"
#include "bench/counting_allocator.hpp"
#include "bench/ratio.hpp"

namespace {

using lv::sys::Json;

// One server as a real subscription delivers it: a whole client configuration with its own inbounds
// (which the builder replaces), DNS, routing rules and the proxy, direct and block outbounds.
Json server_config(int i) {
    // 37 edge names cycle under the nodes: server 40 gets node40.edge3.example.test.
    const std::string host = fmt::format("node{}.edge{}.example.test", i, i % 37);
    // A UUID-shaped text from i, with fixed 4 and 8 digits; the product is unsigned and wraps at
    // 2^32. For i = 1 it is 9e3779b1-0001-4001-8007-0000000f4243.
    const std::string uuid = fmt::format("{:08x}-{:04x}-4{:03x}-8{:03x}-{:012x}", i * 2654435761u, i % 65536,
                                         i % 4096, (i * 7) % 4096, static_cast<unsigned long long>(i) * 1000003u);
    Json proxy;
    // i % 4 cycles the protocols, so the 5,000 servers are 1,250 each of vless, vmess, trojan and
    // shadowsocks, each kind with its own stream settings.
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
    // Set after the switch, so every protocol, shadowsocks included, carries the mux block.
    proxy["mux"] = {{"enabled", false}, {"concurrency", -1}};
    // One sniffing object shared by both inbounds below.
    const Json sniff = {{"enabled", true}, {"destOverride", {"http", "tls"}}};
    // The remarks mix a flag emoji and Cyrillic, so every server's name carries multi-byte UTF-8.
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

// Built on the first call and kept for the program's life, so every benchmark reads the same text
// and none times or counts its making; dump(1, '\t') indents each level by one tab.
const std::string& subscription() {
    static const std::string text = [] {
        Json list = Json::array();
        for (int i = 0; i < 5000; ++i) list.push_back(server_config(i));
        return list.dump(1, '\t');
    }();
    return text;
}

// The anchor: the JSON library's parse alone. A count other than 5,000 aborts the program rather
// than time a wrong result, and DoNotOptimize keeps the value from being dropped as unused.
void bare_parse(const std::string& text) {
    auto value = Json::parse(text);
    if (value.size() != 5000) std::abort();
    benchmark::DoNotOptimize(value);
}

// The program's own parse wrapper; an empty result or a wrong count aborts, as in bare_parse.
void parse_json(const std::string& text) {
    auto value = lv::sys::parse_json(text);
    if (!value || value->size() != 5000) std::abort();
    benchmark::DoNotOptimize(value);
}

void parse_servers(const std::string& text) {
    // lv::engine:: is spelled out because, inside this function, the unqualified name would find
    // this function itself first.
    auto servers = lv::engine::parse_servers(text);
    if (servers.size() != 5000) std::abort();
    benchmark::DoNotOptimize(servers);
}

// Every server's core configuration built once, as if each were connected to in turn.
void parse_servers_and_build_configs(const std::string& text) {
    auto servers = lv::engine::parse_servers(text);
    if (servers.size() != 5000) std::abort();
    std::size_t bytes = 0;
    for (const auto& server : servers) {
        // Ports 10808 and 10809 go to every build; the sizes are summed only so DoNotOptimize has
        // a result that depends on all 5,000 builds.
        auto built = lv::engine::build_core_config(server.config, 10808, 10809);
        if (!built) std::abort();
        bytes += built->size();
    }
    benchmark::DoNotOptimize(bytes);
}

template <void (*kStep)(const std::string&)>
void BM_Timed(benchmark::State& state) {
    // Taken by reference, so no iteration copies the 10 MB text.
    const std::string& text = subscription();
    // This first call stays outside the loop and its time is not recorded.
    kStep(text);
    for (auto _ : state) kStep(text);
    // Throughput is reckoned in input bytes: iterations times the text's size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.counters["input_MiB"] = static_cast<double>(text.size()) / (1 << 20);
}

template <void (*kStep)(const std::string&)>
void BM_HeapPeak(benchmark::State& state) {
    const std::string& text = subscription();
    // The warm-up runs outside any window, so whatever it leaves allocated belongs to the
    // baseline, not the peak.
    kStep(text);
    std::size_t worst = 0;
    for (auto _ : state) {
        // Each iteration opens its own window, which resets the live and peak counters to 0;
        // peak() is read before the window closes at the end of the body.
        HeapWindow window;
        kStep(text);
        worst = std::max(worst, window.peak());
    }
    // Bytes to MiB: a peak of 3,145,728 bytes reads as 3.0.
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
}

// Fixed iteration counts: ten runs of each parse, five of the heavier parse and build.
BENCHMARK_TEMPLATE(BM_Timed, bare_parse)->Name("BareParse")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Timed, parse_json)->Name("ParseJson")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Timed, parse_servers)->Name("ParseServers")->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Timed, parse_servers_and_build_configs)
    ->Name("ParseServersAndBuildConfigs")->Iterations(5)->Unit(benchmark::kMillisecond);
// One counted run each; their times include the counting's cost, and none of them appears in a
// ratio line.
BENCHMARK_TEMPLATE(BM_HeapPeak, parse_json)->Name("HeapPeak/ParseJson")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPeak, parse_servers)->Name("HeapPeak/ParseServers")->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPeak, parse_servers_and_build_configs)
    ->Name("HeapPeak/ParseServersAndBuildConfigs")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Every figure is set beside the bare parse of the same text, so each ratio is what a step
    // costs over the library's own parse.
    return lv::bench::run_benchmarks(
        argc, argv,
        {{"ParseJson", "BareParse", "parse_json / bare parse"},
         {"ParseServers", "BareParse", "parse_servers / bare parse"},
         {"ParseServersAndBuildConfigs", "BareParse", "parse_servers and every build_core_config / bare parse"}});
}
