// load_subscription of a 5,000-server subscription (about 10 MB) end to end: a local HTTPS server on
// 127.0.0.1, the dispatcher, the request routine, the reading of the body and the answered list;
// beside its anchor, the JSON library's bare parse of the same body, and the reading without the
// network. Every timed step is warm (one untimed run first) and repeated; the ratio lines at the end
// compare the program's steps with the anchor.
//
// "HeapPeak/..." runs the same steps with the C++ heap counted, apart from the timed ones, whose
// allocations the counting would slow: "peak_heap_MiB" is the most live at once during one step above
// what was live when it began (operator new is counted; libcurl's own malloc buffers are not).
// Whole-process peaks: run one benchmark per process and read its maximum resident size.
// "minor_faults" counts the pages this process touched fresh per step: on a virtual machine each costs
// tens of microseconds, so a load from a trimmed heap pays for every page it writes.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/src/engine.hpp"
#include "engine/src/sys/heap.hpp"
#include "engine/src/sys/json.hpp"
#include "src/main/app_state.hpp"
#include "src/main/commands.hpp"
#include "src/main/subscription.hpp"
#include "tests/support/base64.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/pki.hpp"
#include "bench/child_server.hpp"
#include "bench/counting_allocator.hpp"
#include "bench/ratio.hpp"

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

// The body the server answers with: "json" or "base64".
const std::string& body_named(std::string_view kind) { return kind == "base64" ? base64_body() : json_body(); }

constexpr std::string_view kServeFlag = "--serve-body";

// The server's side: serves one body from this process's own copy. The body is handed out in slices,
// not copied into each response.
int serve_body(std::string_view kind, const char* cert, const char* key) {
    if (!lv::bench::serve_as_child()) return 1;
    const std::string& body = body_named(kind);
    httplib::SSLServer server(cert, key);
    // A type the server does not gzip: the load is measured without the server's compression.
    server.Get("/sub", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    });
    if (!lv::bench::announce_port(server.bind_to_any_port("127.0.0.1"))) return 1;
    server.listen_after_bind();
    return 0;
}

// An HTTPS server on 127.0.0.1, a process of its own, that answers every request with one body.
class BodyServer {
public:
    explicit BodyServer(std::string_view kind) : child_(arguments(kind)) {}
    std::string url() const { return fmt::format("https://127.0.0.1:{}/sub", child_.port()); }

private:
    static std::vector<std::string> arguments(std::string_view kind) {
        const auto& pki = lv::test::shared_pki();
        ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
        return {std::string(kServeFlag), std::string(kind), pki.good.cert.string(), pki.good.key.string()};
    }
    lv::bench::ChildServer child_;
};

// Resident size of this process, in bytes.
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// The program's state and a server for one body; load() is one load_subscription through the
// dispatcher, as the page makes it.
class Loader {
public:
    explicit Loader(std::string_view kind) : server_(kind) {
        // No Windows stand-ins here: the version probe finds no PowerShell and the header says "10.0".
        ::setenv("LV_WINSIM_DIR", "/nonexistent-lv-winsim", 1);
        app_.state().manage(std::make_shared<lv::app::AppState>(
            lv::engine::make_engine("/nonexistent-lv-core", "/nonexistent-lv-data"), "/nonexistent-lv-core"));
        args_ = nlohmann::json{{"url", server_.url()}, {"hwid", "bench"}}.dump();
    }
    void load() {
        auto sent = lv::test::invoke(lv::app::invoke_handler, app_, "load_subscription", args_);
        auto answer = sent.reply->wait();
        if (!answer || !answer->ok || answer->text.size() < kServers * 40) std::abort();
        benchmark::DoNotOptimize(answer);
    }

private:
    BodyServer server_;
    lv::test::FakeApp app_;
    std::string args_;
};

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The steps measured, each made once per benchmark (the argument: 1 for the base64 body) and then
// called once per iteration.

// The anchor: the JSON library's own parse of the body, nothing else.
struct BareParse {
    explicit BareParse(std::int64_t) {}
    std::size_t input() const { return json_body().size(); }
    void operator()() const {
        auto value = nlohmann::json::parse(json_body());
        if (value.size() != kServers) std::abort();
        benchmark::DoNotOptimize(value);
    }
};

struct ParseJson {
    explicit ParseJson(std::int64_t) {}
    std::size_t input() const { return json_body().size(); }
    void operator()() const {
        auto value = lv::sys::parse_json(json_body());
        if (!value || value->size() != kServers) std::abort();
        benchmark::DoNotOptimize(value);
    }
};

struct ParseSubscriptionText {
    const std::string& body;
    explicit ParseSubscriptionText(std::int64_t base64) : body(base64 ? base64_body() : json_body()) {}
    std::size_t input() const { return body.size(); }
    void operator()() const {
        auto servers = lv::app::parse_subscription_text(body);
        if (servers.size() != kServers) std::abort();
        benchmark::DoNotOptimize(servers);
    }
};

struct LoadSubscription {
    std::string_view kind;
    Loader loader;
    explicit LoadSubscription(std::int64_t base64) : kind(base64 ? "base64" : "json"), loader(kind) {}
    std::size_t input() const { return body_named(kind).size(); }
    void operator()() { loader.load(); }
};

// Wall time per step, warm: one step runs before the timed ones, so neither the first growth of the
// heap nor the server's start is in the figure. No heap counting here (see HeapPeak).
template <class Step>
void BM_Timed(benchmark::State& state) {
    Step step(state.range(0));
    step();
    const double cpu_before = process_cpu_seconds();
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) step();
    // All threads of this process (the server's excluded): on a busy machine the wall time mostly
    // measures the wait for a processor.
    state.counters["process_cpu_ms"] =
        (process_cpu_seconds() - cpu_before) * 1000 / static_cast<double>(state.iterations());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    state.counters["minor_faults"] =
        static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * step.input()));
    state.counters["input_MiB"] = static_cast<double>(step.input()) / (1 << 20);
}

// The same steps with the C++ heap counted: the most live at once during a step above what was live
// when it began. Its times are not the figures: the counting slows every allocation.
template <class Step>
void BM_HeapPeak(benchmark::State& state) {
    Step step(state.range(0));
    step();
    std::size_t worst = 0;
    for (auto _ : state) {
        HeapWindow window;
        step();
        worst = std::max(worst, window.peak());
    }
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
}

// Ten loads in a row, as a user reloading the list would make them. Each load may run on other
// threads than the last; the resident size must not grow with the count. Run it first in its
// process (it is registered first) or alone: the figures are of the whole process.
void BM_LoadSubscriptionResident(benchmark::State& state) {
    // The body is held here as before, so the ratio stays comparable with earlier figures.
    benchmark::DoNotOptimize(json_body().data());
    Loader loader("json");
    std::size_t after_first = 0, after_last = 0;
    for (auto _ : state) {
        loader.load();
        after_first = resident_bytes();
        for (int i = 1; i < 10; ++i) loader.load();
        after_last = resident_bytes();
    }
    state.counters["rss_after_1_MiB"] = static_cast<double>(after_first) / (1 << 20);
    state.counters["rss_after_10_MiB"] = static_cast<double>(after_last) / (1 << 20);
    state.counters["rss_growth"] = static_cast<double>(after_last) / static_cast<double>(after_first);
}

BENCHMARK(BM_LoadSubscriptionResident)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Timed, BareParse)->Name("BareParse")->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Timed, ParseJson)->Name("ParseJson")->Arg(0)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Timed, ParseSubscriptionText)
    ->Name("ParseSubscriptionText")->ArgName("base64")->Arg(0)->Arg(1)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Timed, LoadSubscription)
    ->Name("LoadSubscription")->ArgName("base64")->Arg(0)->Arg(1)->Iterations(10)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_TEMPLATE(BM_HeapPeak, BareParse)->Name("HeapPeak/BareParse")->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPeak, ParseJson)->Name("HeapPeak/ParseJson")->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPeak, ParseSubscriptionText)
    ->Name("HeapPeak/ParseSubscriptionText")->ArgName("base64")->Arg(0)->Arg(1)->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_HeapPeak, LoadSubscription)
    ->Name("HeapPeak/LoadSubscription")->ArgName("base64")->Arg(0)->Arg(1)->Iterations(1)
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The process starts as the program does: the heap's arenas are capped before any thread runs.
int main(int argc, char** argv) {
    if (argc == 5 && argv[1] == kServeFlag) return serve_body(argv[2], argv[3], argv[4]);
    lv::sys::limit_heap_arenas();
    // The anchor of each: the JSON library's bare parse of the same body, warm.
    return lv::bench::run_benchmarks(
        argc, argv,
        {{"LoadSubscription/base64:0", "BareParse/0", "load_subscription of the JSON body / bare parse"},
         {"LoadSubscription/base64:1", "BareParse/0", "load_subscription of the base64 body / bare parse"},
         {"ParseSubscriptionText/base64:0", "BareParse/0", "parse_subscription_text of the JSON body / bare parse"},
         {"ParseJson/0", "BareParse/0", "parse_json / bare parse"}});
}
