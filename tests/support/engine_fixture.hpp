#pragma once
// Shared set-up of the engine's integration tests: a stand-in state folder and a data folder of the
// test's own, the build's core folder, and readers for what the stand-ins recorded.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <wininet.h>
#endif

#include "engine/src/engine.hpp"
#include "engine/src/system_proxy.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/json.hpp"
#include "engine/src/sys/lines.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/ports.hpp"
#include "engine/src/sockets.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"
#include "winsim/state.hpp"
#include "tests/support/winsim_state.hpp"
#include "winsim/tun2socks/adapter.hpp"

namespace lv::engine::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Argv = std::vector<std::string>;

inline const fs::path kCoreDir = fs::path(LV_BIN_DIR) / "core";

// A port that was free a moment ago (never one of the fixed ones).
inline std::uint16_t free_port() { return system_port_except(kDefaultSocksPort); }

// True once `done` holds, asked every 20 ms for at most `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = 5000ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Ended and reaped, or at least no longer running (a zombie).
inline bool process_gone(int pid) { return test::process_gone(static_cast<std::uint32_t>(pid)); }
using test::processes_of;

// A plain HTTP GET of `url` sent to the proxy at 127.0.0.1:`proxy_port`; the whole response.
inline std::string get_through_proxy(std::uint16_t proxy_port, const std::string& host_port, const std::string& path) {
    const test::Socket s = test::connect_loopback(proxy_port);
    std::string response;
    if (!s.valid()) return response;
    s.send_all("GET http://" + host_port + path + " HTTP/1.1\r\nHost: " + host_port + "\r\nConnection: close\r\n\r\n");
    char buffer[4096];
    for (long n; (n = s.receive(buffer, sizeof buffer)) > 0;) response.append(buffer, static_cast<size_t>(n));
    return response;
}

// "ok", or the failure text: a connect's outcome that a failed assertion prints.
inline std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// A listener on 127.0.0.1 held while it lives.
class HeldPort {
public:
    // A port that an earlier core's connections left in TIME_WAIT can still be held, as the probe
    // itself would take it.
    explicit HeldPort(std::uint16_t port) : socket_(test::listen_loopback(port, true, 4)) {}
    bool ok() const { return socket_.valid(); }

private:
    test::Socket socket_;
};

// A web server on 127.0.0.1: every request, read up to its blank line, gets the same body.
class WebServer {
public:
    static constexpr std::string_view kBody = "привет через ядро";

    WebServer() : listener_(test::listen_loopback(0, false, 8)) {
        if (!listener_.valid()) throw std::runtime_error("web server: cannot listen");
        port_ = listener_.port();
        thread_ = std::thread([this] { serve(); });
    }
    ~WebServer() {
        stopping_ = true;
        thread_.join();
    }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        while (!stopping_) {
            if (!listener_.readable(std::chrono::milliseconds(50))) continue;
            const test::Socket c = listener_.accept();
            if (!c.valid()) continue;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const long n = c.receive(buffer, sizeof buffer);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            c.send_all(fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                "Connection: close\r\n\r\n{}",
                kBody.size(), kBody));
        }
    }

    test::Socket listener_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// A second real core on 127.0.0.1 in the role of the remote server: a shadowsocks inbound, a freedom
// outbound. Run through a copy of the core launcher with a stand-in state of its own, which is how a
// Windows test can start and stop the host's v2ray at all; its copy is out of reach of the leftover
// clean-up of any core folder.
class RemoteServer {
public:
    static constexpr std::string_view kMethod = "aes-128-gcm";
    static constexpr std::string_view kPassword = "local-test-secret";

    RemoteServer() : port_(free_port()) {
        const sys::Json config = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
             sys::Json::array({{{"listen", "127.0.0.1"},
                           {"port", port_},
                           {"protocol", "shadowsocks"},
                           {"settings", {{"method", kMethod}, {"password", kPassword}, {"network", "tcp"}}}}})},
            {"outbounds", sys::Json::array({{{"protocol", "freedom"}}})},
        };
        std::ofstream(dir_ / "remote.json") << config.dump();
        const fs::path launcher = dir_ / "core" / "xray.exe";
        fs::create_directories(launcher.parent_path());
        fs::copy_file(kCoreDir / "xray.exe", launcher);
        sys::Command command = sys::hidden_command(sys::path_text(launcher));
        command.arg("run").arg("-c").arg(sys::path_text(dir_ / "remote.json"));
        command.env.emplace_back("LV_WINSIM_STATE", sys::path_text(dir_.path()));
        command.stdout_stream = sys::log_stdio(dir_ / "remote.log");
        command.stderr_stream = sys::Stdio::null();
        auto started = sys::start_process(command);
        if (!started) throw std::runtime_error("remote v2ray: " + started.error());
        child_ = std::move(*started);
        if (!wait_for_port(port_, [this] { return child_.has_exited(); }))
            throw std::runtime_error("remote v2ray did not listen: " + sys::read_utf8_file(dir_ / "remote.log"));
    }
    ~RemoteServer() {
        (void)child_.kill();
        (void)child_.wait();
    }

    // A subscription of one server whose proxy outbound points here.
    std::string subscription(std::string_view remarks) const {
        const sys::Json server = {
            {"remarks", remarks},
            {"outbounds",
             sys::Json::array({{{"protocol", "shadowsocks"},
                           {"tag", "proxy"},
                           {"settings",
                            {{"servers", sys::Json::array({{{"address", "127.0.0.1"},
                                                       {"port", port_},
                                                       {"method", kMethod},
                                                       {"password", kPassword}}})}}}},
                          {{"protocol", "freedom"}, {"tag", "direct"}}})},
        };
        return sys::Json::array({server}).dump();
    }

private:
    test::TempDir dir_;
    std::uint16_t port_;
    sys::ChildProcess child_;
};

// A server record that the fake core modes accept (they read only the inbounds).
inline Server fake_server(std::string address = "127.0.0.1") {
    Server server;
    server.name = "Тестовый";
    server.address = std::move(address);
    server.config = R"({"outbounds":[{"protocol":"freedom"}]})";
    return server;
}

// A core folder of the test's own, with copies of the build's core launcher and bridge, so that
// counting or stopping the processes started from it sees no other test's.
inline fs::path private_core(const fs::path& root) {
    const fs::path dir = root / "core";
    fs::create_directories(dir);
    for (const char* name : {"xray.exe", "tun2socks.exe"}) fs::copy_file(kCoreDir / name, dir / name);
    return dir;
}

#ifdef _WIN32
// The stand-ins journal every call of the tools; on Windows Wine's own reg.exe and WinINet serve,
// which keep no journal (their effect is read back instead).
inline constexpr bool kToolsJournalled = false;

// `reg query` of one value under the Internet Settings key, parsed from the tool's layout.
inline std::optional<winsim::RegValue> system_reg_value(std::string_view name) {
    auto r = sys::run_captured("reg", {"query", std::string(kInternetSettings), "/v", std::string(name)});
    if (!r || r->exit_code != 0) return std::nullopt;
    const std::string marker = "    " + std::string(name) + "    ";
    const auto at = r->out.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto type_end = r->out.find("    ", at + marker.size());
    const auto end = r->out.find("\r\n", type_end);
    const std::string type = r->out.substr(at + marker.size(), type_end - at - marker.size());
    const std::string data = r->out.substr(type_end + 4, end - type_end - 4);
    if (type == "REG_DWORD") return winsim::RegValue{type, std::stoul(data, nullptr, 16)};
    return winsim::RegValue{type, data};
}

// The proxy server WinINet itself now takes, or nothing when it goes direct.
inline std::optional<std::string> system_wininet_proxy() {
    INTERNET_PER_CONN_OPTIONW options[2] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 2;
    list.pOptions = options;
    DWORD size = sizeof list;
    if (!InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size)) return std::nullopt;
    std::optional<std::string> server;
    if (options[1].Value.pszValue) {
        if (options[0].Value.dwValue & PROXY_TYPE_PROXY) server = sys::path_text(options[1].Value.pszValue);
        GlobalFree(options[1].Value.pszValue);
    }
    return server;
}
#else
inline constexpr bool kToolsJournalled = true;
#endif

class EngineTest : public ::testing::Test {
public:
    EngineTest()
        : core_dir(private_core(root.path())), data_dir(root.path() / "data"), engine(core_dir, data_dir) {
        fs::create_directories(data_dir);
        sys::set_log_target(data_dir / "app.log");
    }

    fs::path state() const { return winsim_state.path(); }

    // The ports line that connect logs only when it could not have both usual ports (other programs on
    // this machine may hold them), then the connect line.
    std::vector<std::string> connect_lines(std::string_view name, bool tun) const {
        std::vector<std::string> lines;
        if (engine.socks_port != kDefaultSocksPort || engine.http_port != kDefaultHttpPort)
            lines.push_back(fmt::format("привычные порты заняты, берём свои: socks {}, http {}", engine.socks_port,
                                        engine.http_port));
        lines.push_back(fmt::format("подключение: сервер «{}», режим {}", name, tun ? "весь трафик" : "прокси"));
        return lines;
    }

    std::vector<std::string> log_lines() const {
        const std::string text = sys::read_utf8_file(data_dir / "app.log");
        std::vector<std::string> lines;
        for (auto line : sys::split_lines(text)) lines.emplace_back(line);
        return lines;
    }

    std::vector<Argv> calls(std::string_view tool) const {
        std::vector<Argv> argvs;
        for (const auto& entry : winsim::read_journal(state(), tool)) argvs.push_back(entry["argv"].get<Argv>());
        return argvs;
    }

    std::vector<std::uint32_t> wininet_options() const {
        std::vector<std::uint32_t> options;
        for (const auto& entry : winsim::read_journal(state(), "wininet")) options.push_back(entry["option"]);
        return options;
    }

    // A value under the Internet Settings key: the stand-in's registry, or on Windows the one reg.exe reads.
    // The proxy server WinINet takes, or nothing when it goes direct. The stand-in only journals that it
    // was told; what it would take is the registry's proxy while enabled.
    std::optional<std::string> wininet_proxy() const {
#ifdef _WIN32
        return system_wininet_proxy();
#else
        const auto enable = reg("ProxyEnable");
        const auto server = reg("ProxyServer");
        if (!enable || enable->data != 1 || !server) return std::nullopt;
        return server->data.get<std::string>();
#endif
    }

    std::optional<winsim::RegValue> reg(std::string_view name) const {
#ifdef _WIN32
        return system_reg_value(name);
#else
        return winsim::reg_value(state(), name);
#endif
    }

    void set_core_mode(std::string_view mode) const { winsim::set_core_mode(state(), mode); }
    void set_bridge_mode(std::string_view mode) const { winsim::save(state(), "tun2socks-mode.json", mode); }

    // The adapter as PowerShell reports it.
    std::optional<std::uint32_t> adapter() const { return winsim::adapter_index(state(), kAdapterName); }

    winsim::TestState winsim_state;  // first made, last gone: the Engine's release still runs the tools
    test::TempDir root;
    fs::path core_dir;
    fs::path data_dir;
    Engine engine;
};

inline winsim::Route default_route() { return {"0.0.0.0", "0.0.0.0", "192.168.1.1", 25, 4}; }

}  // namespace lv::engine::testing
