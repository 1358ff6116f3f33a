// load_subscription of a 5,000-server subscription (about 10 MB) end to end: a local HTTP server on
// 127.0.0.1, the dispatcher, the request routine, the reading of the body and the answered list;
// beside the bare JSON parse of the same body and the reading without the network.
//
// "peak_heap_MiB" is the most C++ heap live at once during one iteration above what was live when it
// began (operator new is counted; libcurl's own malloc buffers are not). Whole-process peaks: run one
// benchmark per process and read its maximum resident size (see the report).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/src/engine.hpp"
#include "engine/src/sys/json.hpp"
#include "src/main/app_state.hpp"
#include "src/main/commands.hpp"
#include "src/main/subscription.hpp"
#include "tests/support/base64.hpp"
#include "tests/support/fake_app.hpp"
#include "bench/counting_allocator.hpp"

namespace {

constexpr int kServers = 5000;

// One server's whole client configuration, about 2 KB, as subscription servers deliver them.
std::string server_config(int i) {
    const std::string host = fmt::format("n{}.edge{}.example.test", i, i % 53);
    std::string domains;
    for (int d = 0; d < 40; ++d) domains += fmt::format("{}\"domain:site{}-{}.example.test\"", d ? "," : "", d, i % 97);
    return fmt::format(
        R"({{"remarks":"Сервер №{} · Нидерланды","log":{{"loglevel":"warning"}},)"
        R"("inbounds":[{{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{{"udp":true}}}}],)"
        R"("outbounds":[{{"protocol":"vless","tag":"proxy","settings":{{"vnext":[{{"address":"{}","port":443,)"
        R"("users":[{{"id":"{:08x}-1111-4222-8333-{:012x}","encryption":"none","flow":"xtls-rprx-vision"}}]}}]}},)"
        R"("streamSettings":{{"network":"ws","security":"tls","tlsSettings":{{"serverName":"{}","alpn":["h2","http/1.1"]}},)"
        R"("wsSettings":{{"path":"/ws/{}","headers":{{"Host":"{}"}}}}}}}},)"
        R"({{"protocol":"freedom","tag":"direct"}},{{"protocol":"blackhole","tag":"block"}}],)"
        R"("routing":{{"domainStrategy":"IPIfNonMatch","rules":[{{"type":"field","outboundTag":"direct","domain":[{}]}}]}}}})",
        i, host, i * 2654435761u, static_cast<unsigned long long>(i) * 7919u, host, i, host, domains);
}

const std::string& json_body() {
    static const std::string body = [] {
        std::string text = "[\n";
        for (int i = 0; i < kServers; ++i) text += (i ? ",\n" : "") + server_config(i);
        return text + "\n]\n";
    }();
    return body;
}

const std::string& base64_body() {
    static const std::string body = [] {
        return lv::test::base64_encode(json_body(), lv::test::Base64Form::UnpaddedLines);
    }();
    return body;
}

// A plain HTTP server on 127.0.0.1 that answers every request with one body, then closes.
class BodyServer {
public:
    explicit BodyServer(const std::string& body)
        : response_(fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: {}\r\n"
                                "Connection: close\r\n\r\n",
                                body.size()) +
                    body),
          fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BodyServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/sub", port_); }

private:
    void serve() {
        for (;;) {
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            for (std::size_t sent = 0; sent < response_.size();) {
                const ssize_t n = ::send(peer, response_.data() + sent, response_.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::close(peer);
        }
    }

    std::string response_;
    int fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

template <class Step>
void run_measured(benchmark::State& state, std::size_t input_bytes, Step step) {
    std::size_t worst = 0;
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        step();
        worst = std::max(worst, g_peak.load() - base);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input_bytes));
    state.counters["input_MiB"] = static_cast<double>(input_bytes) / (1 << 20);
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
}

void BM_ParseJson(benchmark::State& state) {
    const std::string& body = json_body();
    run_measured(state, body.size(), [&] {
        auto value = lv::engine::parse_json(body);
        if (!value || value->size() != kServers) std::abort();
        benchmark::DoNotOptimize(value);
    });
}

void BM_ParseSubscriptionText(benchmark::State& state) {
    const std::string& body = state.range(0) ? base64_body() : json_body();
    run_measured(state, body.size(), [&] {
        auto servers = lv::app::parse_subscription_text(body);
        if (servers.size() != kServers) std::abort();
        benchmark::DoNotOptimize(servers);
    });
}

void BM_LoadSubscription(benchmark::State& state) {
    // No Windows stand-ins here: the version probe finds no PowerShell and the header says "10.0".
    ::setenv("LV_WINSIM_DIR", "/nonexistent-lv-winsim", 1);
    const std::string& body = state.range(0) ? base64_body() : json_body();
    BodyServer server(body);
    lv::test::FakeApp app;
    app.state().manage(std::make_shared<lv::app::AppState>(
        lv::engine::make_engine("/nonexistent-lv-core", "/nonexistent-lv-data"), "/nonexistent-lv-core"));
    const std::string args = nlohmann::json{{"url", server.url()}, {"hwid", "bench"}}.dump();
    run_measured(state, body.size(), [&] {
        auto sent = lv::test::invoke(lv::app::invoke_handler, app, "load_subscription", args);
        auto answer = sent.reply->wait();
        if (!answer || !answer->ok || answer->text.size() < kServers * 40) std::abort();
        benchmark::DoNotOptimize(answer);
    });
}

BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSubscriptionText)->ArgName("base64")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSubscription)->ArgName("base64")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
