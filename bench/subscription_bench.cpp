// load_subscription of a 5,000-server subscription (about 10 MB) end to end: a local HTTPS server on
// 127.0.0.1, the dispatcher, the request routine, the reading of the body and the answered list;
// beside the bare JSON parse of the same body and the reading without the network.
//
// "peak_heap_MiB" is the most C++ heap live at once during one iteration above what was live when it
// began (operator new is counted; libcurl's own malloc buffers are not). Whole-process peaks: run one
// benchmark per process and read its maximum resident size (see the report). "minor_faults" counts
// the pages this process touched fresh per iteration: on a virtual machine each costs tens of
// microseconds, so a load from a trimmed heap pays for every page it writes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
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

// The body the server answers with: "json" or "base64".
const std::string& body_named(std::string_view kind) { return kind == "base64" ? base64_body() : json_body(); }

constexpr std::string_view kServeFlag = "--serve-body";

// The server's side: serves one body from this process's own copy and writes its port to standard
// output. The body is handed out in slices, not copied into each response.
int serve_body(std::string_view kind, const char* cert, const char* key) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1) return 1;
    const std::string& body = body_named(kind);
    httplib::SSLServer server(cert, key);
    // A type the server does not gzip: the load is measured without the server's compression.
    server.Get("/sub", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body.data() + offset, length);
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    if (::write(STDOUT_FILENO, &port, sizeof port) != sizeof port) return 1;
    server.listen_after_bind();
    return 0;
}

// An HTTPS server on 127.0.0.1 that answers every request with one body. It runs as a program of its
// own (this one, started anew), so its threads and buffers stay out of the measured process's heap
// and resident size, and it shares none of the measured process's pages: a forked child would make
// every page the load writes first a copy-on-write fault, which the program never pays.
class BodyServer {
public:
    explicit BodyServer(std::string_view kind) {
        const auto& pki = lv::test::shared_pki();
        ::setenv("SSL_CERT_FILE", pki.ca_cert.c_str(), 1);
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0) std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ready[1], STDOUT_FILENO);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::vector<std::string> args = {self, std::string(kServeFlag), std::string(kind), pki.good.cert.string(),
                                         pki.good.key.string()};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int spawned = ::posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ready[1]);
        if (spawned != 0) std::abort();
        if (::read(ready[0], &port_, sizeof port_) != sizeof port_ || port_ <= 0) std::abort();
        ::close(ready[0]);
    }
    ~BodyServer() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    BodyServer(const BodyServer&) = delete;
    BodyServer& operator=(const BodyServer&) = delete;
    std::string url() const { return fmt::format("https://127.0.0.1:{}/sub", port_); }

private:
    pid_t pid_ = -1;
    int port_ = 0;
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

template <class Step>
void run_measured(benchmark::State& state, std::size_t input_bytes, Step step) {
    std::size_t worst = 0;
    const double cpu_before = process_cpu_seconds();
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        const std::size_t base = g_live.load();
        g_peak.store(base);
        step();
        worst = std::max(worst, g_peak.load() - base);
    }
    // All threads of this process (the server's child excluded): on a busy machine the wall time
    // mostly measures the wait for a processor.
    state.counters["process_cpu_ms"] =
        (process_cpu_seconds() - cpu_before) * 1000 / static_cast<double>(state.iterations());
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    state.counters["minor_faults"] =
        static_cast<double>(after.ru_minflt - before.ru_minflt) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input_bytes));
    state.counters["input_MiB"] = static_cast<double>(input_bytes) / (1 << 20);
    state.counters["peak_heap_MiB"] = static_cast<double>(worst) / (1 << 20);
}

void BM_ParseJson(benchmark::State& state) {
    const std::string& body = json_body();
    run_measured(state, body.size(), [&] {
        auto value = lv::sys::parse_json(body);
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
    const std::string_view kind = state.range(0) ? "base64" : "json";
    const std::string& body = body_named(kind);
    Loader loader(kind);
    run_measured(state, body.size(), [&] { loader.load(); });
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
BENCHMARK(BM_ParseJson)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseSubscriptionText)->ArgName("base64")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadSubscription)->ArgName("base64")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The process starts as the program does: the heap's arenas are capped before any thread runs.
int main(int argc, char** argv) {
    if (argc == 5 && argv[1] == kServeFlag) return serve_body(argv[2], argv[3], argv[4]);
    lv::sys::limit_heap_arenas();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
