#pragma once
// Shared set-up of the engine's integration tests: a stand-in state folder and a data folder of the
// test's own, the build's core folder, and readers for what the stand-ins recorded.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "engine/src/engine.hpp"
#include "engine/src/sys/json.hpp"
#include "engine/src/sys/lines.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/ports.hpp"
#include "engine/src/sockets.hpp"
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
inline bool process_gone(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

// The image a process was started as: the core launcher execs the real core and leaves its own
// path in LV_WINSIM_IMAGE, so a real core still counts as a copy of core/xray.exe.
inline fs::path process_image(const fs::path& proc_dir) {
    std::ifstream environ(proc_dir / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    constexpr std::string_view key = "LV_WINSIM_IMAGE=";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        const std::string_view entry(text.data() + at, end - at);
        if (entry.starts_with(key)) return fs::path(std::string(entry.substr(key.size())));
        at = end + 1;
    }
    std::error_code link;
    auto exe = fs::read_symlink(proc_dir / "exe", link);
    return link ? fs::path() : exe;
}

// Running processes started as `exe`.
inline int processes_of(const fs::path& exe) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (process_image(entry.path()) == exe && !process_gone(std::stoi(name))) ++count;
    }
    return count;
}

// A plain HTTP GET of `url` sent to the proxy at 127.0.0.1:`proxy_port`; the whole response.
inline std::string get_through_proxy(std::uint16_t proxy_port, const std::string& host_port, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(proxy_port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET http://" + host_port + path + " HTTP/1.1\r\nHost: " + host_port +
                                    "\r\nConnection: close\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) response.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return response;
}

// "ok", or the failure text: a connect's outcome that a failed assertion prints.
inline std::string outcome(const std::expected<void, std::string>& result) { return result ? "ok" : result.error(); }

// A listener on 127.0.0.1 held while it lives.
class HeldPort {
public:
    explicit HeldPort(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // A port that an earlier core's connections left in TIME_WAIT can still be held, as the probe
        // itself would take it.
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
    }
    ~HeldPort() { ::close(fd_); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
};

// A web server on 127.0.0.1: every request, read up to its blank line, gets the same body.
class WebServer {
public:
    static constexpr std::string_view kBody = "привет через ядро";

    WebServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("web server: cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~WebServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string host_port() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    void serve() {
        for (;;) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<size_t>(n));
            }
            const std::string reply = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\n"
                "Connection: close\r\n\r\n{}",
                kBody.size(), kBody);
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }

    int fd_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// A second real core on 127.0.0.1 in the role of the remote server: a shadowsocks inbound, a freedom
// outbound.
class RemoteServer {
public:
    static constexpr std::string_view kMethod = "aes-128-gcm";
    static constexpr std::string_view kPassword = "local-test-secret";

    RemoteServer() : port_(free_port()) {
        const Json config = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
             Json::array({{{"listen", "127.0.0.1"},
                           {"port", port_},
                           {"protocol", "shadowsocks"},
                           {"settings", {{"method", kMethod}, {"password", kPassword}, {"network", "tcp"}}}}})},
            {"outbounds", Json::array({{{"protocol", "freedom"}}})},
        };
        std::ofstream(dir_ / "remote.json") << config.dump();
        Command command = hidden_command("/usr/bin/v2ray");
        command.arg("-config").arg((dir_ / "remote.json").string());
        command.stdout_stream = log_stdio(dir_ / "remote.log");
        command.stderr_stream = Stdio::null();
        auto started = start_process(command);
        if (!started) throw std::runtime_error("remote v2ray: " + started.error());
        child_ = std::move(*started);
        if (!wait_for_port(port_, [this] { return child_.has_exited(); }))
            throw std::runtime_error("remote v2ray did not listen: " + read_utf8_file(dir_ / "remote.log"));
    }
    ~RemoteServer() {
        (void)child_.kill();
        (void)child_.wait();
    }

    // A subscription of one server whose proxy outbound points here.
    std::string subscription(std::string_view remarks) const {
        const Json server = {
            {"remarks", remarks},
            {"outbounds",
             Json::array({{{"protocol", "shadowsocks"},
                           {"tag", "proxy"},
                           {"settings",
                            {{"servers", Json::array({{{"address", "127.0.0.1"},
                                                       {"port", port_},
                                                       {"method", kMethod},
                                                       {"password", kPassword}}})}}}},
                          {{"protocol", "freedom"}, {"tag", "direct"}}})},
        };
        return Json::array({server}).dump();
    }

private:
    test::TempDir dir_;
    std::uint16_t port_;
    ChildProcess child_;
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

class EngineTest : public ::testing::Test {
public:
    EngineTest()
        : core_dir(private_core(root.path())), data_dir(root.path() / "data"), engine(core_dir, data_dir) {
        fs::create_directories(data_dir);
        set_log_target(data_dir / "app.log");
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
        const std::string text = read_utf8_file(data_dir / "app.log");
        std::vector<std::string> lines;
        for (auto line : split_lines(text)) lines.emplace_back(line);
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

    std::optional<winsim::RegValue> reg(std::string_view name) const { return winsim::reg_value(state(), name); }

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
