// Connect in system proxy mode with the real core (Debian's v2ray behind the core launcher), beside the
// core's own time from its start to its SOCKS port answering; and disconnect. The stand-ins keep their
// state in a folder of the run's own, and the fixed ports 10808/10809 must be free.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "bench/ratio.hpp"
#include "engine/src/engine.hpp"
#include "engine/src/servers.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/ports.hpp"
#include "engine/src/sockets.hpp"

namespace lv::engine {
namespace {

namespace fs = std::filesystem;

struct Setup {
    fs::path root;
    fs::path core_dir = fs::path(LV_BIN_DIR) / "core";
    fs::path data_dir;
    Server server;

    Setup() {
        std::string pattern = (fs::temp_directory_path() / "lv-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        root = pattern;
        data_dir = root / "data";
        ::setenv("LV_WINSIM_STATE", (root / "winsim").c_str(), 1);
        ::setenv("LV_WINSIM_DIR", (fs::path(LV_BIN_DIR) / "winsim").c_str(), 1);
        sys::set_log_target(data_dir / "app.log");
        // A shadowsocks server on loopback; the core starts and listens whether or not it answers.
        server = parse_servers(
            R"({"remarks":"bench","outbounds":[{"protocol":"shadowsocks","settings":{"servers":[{"address":"127.0.0.1",)"
            R"("port":9,"method":"aes-128-gcm","password":"bench-secret"}]}},{"protocol":"freedom","tag":"direct"}]})")
                     .at(0);
    }
    ~Setup() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

// The launcher's real core ends a moment after the launcher itself: wait until the ports are closed, so
// the next start neither meets the old core nor has to take other ports.
void wait_until_ports_closed(std::uint16_t socks = kDefaultSocksPort, std::uint16_t http = kDefaultHttpPort) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((connect_loopback_once(socks) || connect_loopback_once(http)) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void BM_ConnectProxyMode(benchmark::State& state) {
    Engine engine(setup().core_dir, setup().data_dir);
    for (auto _ : state) {
        auto connected = engine.connect(setup().server, false);
        if (!connected) {
            state.SkipWithError(connected.error().c_str());
            break;
        }
        state.PauseTiming();
        engine.disconnect();
        wait_until_ports_closed();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ConnectProxyMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The same core, configuration and command line as connect uses, with the port asked every millisecond:
// what the core itself needs before its SOCKS port answers.
void BM_CoreStartToSocksPort(benchmark::State& state) {
    std::uint16_t socks = 0, http = 0;
    {
        Engine engine(setup().core_dir, setup().data_dir);  // writes xray-config.json once
        if (!engine.connect(setup().server, false)) state.SkipWithError("connect failed");
        socks = engine.socks_port;
        http = engine.http_port;
    }
    wait_until_ports_closed(socks, http);
    const fs::path config = setup().data_dir / "xray-config.json";
    for (auto _ : state) {
        sys::Command command = sys::hidden_command(sys::path_text(setup().core_dir / "xray.exe"));
        command.arg("run").arg("-c").arg(sys::path_text(config));
        command.working_dir = setup().core_dir;
        command.env.emplace_back("XRAY_LOCATION_ASSET", sys::path_text(setup().core_dir));
        command.stdout_stream = sys::Stdio::null();
        command.stderr_stream = sys::Stdio::null();
        auto core = sys::start_process(command);
        if (!core) {
            state.SkipWithError(core.error().c_str());
            break;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
        while (!connect_loopback_once(socks) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        state.PauseTiming();
        (void)core->kill();
        (void)core->wait();
        wait_until_ports_closed(socks, http);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_CoreStartToSocksPort)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DisconnectProxyMode(benchmark::State& state) {
    Engine engine(setup().core_dir, setup().data_dir);
    for (auto _ : state) {
        state.PauseTiming();
        wait_until_ports_closed();
        auto connected = engine.connect(setup().server, false);
        state.ResumeTiming();
        if (!connected) {
            state.SkipWithError(connected.error().c_str());
            break;
        }
        engine.disconnect();
    }
}
BENCHMARK(BM_DisconnectProxyMode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace lv::engine

// The anchor of connect is the core's own start: what connect adds is its waits and the system steps.
int main(int argc, char** argv) {
    return lv::bench::run_benchmarks(argc, argv,
                                     {{"BM_ConnectProxyMode", "BM_CoreStartToSocksPort", "connect / the core's start"}});
}
