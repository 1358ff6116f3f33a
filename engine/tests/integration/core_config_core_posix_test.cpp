// The real core (the launcher in the program's core folder) accepts what build_core_config writes
// for a server from a subscription, and carries traffic through that server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <set>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "engine/src/config/core_config.hpp"
#include "engine/src/servers.hpp"
#include "engine/src/sys/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/files.hpp"

namespace lv::engine {
using namespace std::chrono_literals;

namespace {

const std::filesystem::path kCore = std::filesystem::path(LV_BIN_DIR) / "core" / "xray.exe";

class Socket {
public:
    explicit Socket(int fd = -1) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket& operator=(Socket&&) = delete;
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

Socket listen_on(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto a = loopback(port);
    if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(s.fd(), 4) != 0)
        return Socket();
    return s;
}

std::uint16_t port_of(const Socket& s) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A port nobody listens on right now (other test runs on this machine may take fixed ones).
std::uint16_t free_port() { return port_of(listen_on(0)); }

Socket connect_to(std::uint16_t port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto a = loopback(port);
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Socket();
    timeval tv{5, 0};
    ::setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return s;
}

bool send_all(const Socket& s, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Exactly `count` bytes, or what arrived before the peer closed or the read timed out.
std::string read_exact(const Socket& s, std::size_t count) {
    std::string out;
    char buf[256];
    while (out.size() < count) {
        const auto n = ::recv(s.fd(), buf, std::min(sizeof buf, count - out.size()), 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// One core started from the program's core folder the way the engine starts it; stopped when dropped.
class RunningCore {
public:
    RunningCore(const lv::test::TempDir& dir, const std::string& name, const std::string& config) : log_(dir / (name + ".log")) {
        const auto config_path = dir / (name + ".json");
        std::ofstream(config_path, std::ios::binary) << config;
        sys::Command command = sys::hidden_command(kCore.string());
        command.args = {"run", "-c", config_path.string()};
        command.working_dir = kCore.parent_path();
        command.env = {{"XRAY_LOCATION_ASSET", kCore.parent_path().string()},
                       {"LV_WINSIM_STATE", (dir / "winsim").string()}};
        command.stdout_stream = sys::log_stdio(log_);
        command.stderr_stream = sys::Stdio::null();
        auto started = sys::start_process(command);
        if (started) process_ = std::move(*started);
        else error_ = started.error();
    }
    ~RunningCore() { stop(); }

    void stop() {
        if (!process_) return;
        (void)process_->kill();
        (void)process_->wait();
        process_.reset();
    }

    const std::string& error() const { return error_; }
    bool started() const { return process_.has_value(); }
    // The launcher execs the real core, so this is the process that holds the core's sockets.
    int pid() const { return process_ ? static_cast<int>(process_->pid()) : 0; }
    std::string log() const { return lv::test::read_text(log_); }

    // Waits, with a bound, until the port accepts a connection; gives up early when the core has ended.
    bool wait_for_port(std::uint16_t port) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (connect_to(port).valid()) return true;
            if (!process_ || process_->has_exited()) return false;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    std::filesystem::path log_;
    std::optional<sys::ChildProcess> process_;
    std::string error_;
};

struct OpenSocket {
    std::string kind;  // "tcp" or "udp"
    std::uint16_t port;
    bool listening;    // a TCP listener, or a UDP socket bound and not connected
    auto operator<=>(const OpenSocket&) const = default;
};

// The TCP and UDP sockets, of either address family, that the process holds open.
std::set<OpenSocket> sockets_of(int pid) {
    std::set<std::string> inodes;
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const auto target = std::filesystem::read_symlink(fd.path(), ec).string();
        if (!ec && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<OpenSocket> found;
    for (std::string_view kind : {"tcp", "udp"}) {
        for (const char* family : {"", "6"}) {
            std::istringstream lines(lv::test::read_text(fmt::format("/proc/net/{}{}", kind, family)));
            std::string line;
            std::getline(lines, line);  // the heading
            while (std::getline(lines, line)) {
                std::istringstream fields(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                if (!inodes.contains(inode)) continue;
                const auto port = static_cast<std::uint16_t>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
                found.insert({std::string(kind), port, state == (kind == "tcp" ? "0A" : "07")});
            }
        }
    }
    return found;
}

// Echoes whatever one connection sends until it closes.
class EchoServer {
public:
    EchoServer() : listener_(listen_on(0)), port_(port_of(listener_)), thread_([this] { serve(); }) {}
    ~EchoServer() {
        ::shutdown(listener_.fd(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        pollfd p{listener_.fd(), POLLIN, 0};
        if (::poll(&p, 1, 20'000) <= 0) return;
        Socket peer(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) return;
        char buf[256];
        for (;;) {
            pollfd q{peer.fd(), POLLIN, 0};
            if (::poll(&q, 1, 10'000) <= 0) return;
            const auto n = ::recv(peer.fd(), buf, sizeof buf, 0);
            if (n <= 0 || !send_all(peer, std::string_view(buf, static_cast<std::size_t>(n)))) return;
        }
    }

    Socket listener_;
    std::uint16_t port_;
    std::thread thread_;
};

}  // namespace

TEST(CoreWithBuiltConfig, AnswersSocksAndCarriesTrafficThroughTheServer) {
    ASSERT_TRUE(std::filesystem::exists(kCore)) << kCore;
    lv::test::TempDir dir;
    EchoServer echo;

    // The "remote server": a second core with a shadowsocks inbound, sending traffic on directly.
    const std::uint16_t remote_port = free_port();
    RunningCore remote(dir, "remote", fmt::format(
        R"({{"inbounds":[{{"listen":"127.0.0.1","port":{},"protocol":"shadowsocks",)"
        R"("settings":{{"method":"chacha20-ietf-poly1305","password":"secret","network":"tcp"}}}}],)"
        R"("outbounds":[{{"protocol":"freedom"}}]}})", remote_port));
    ASSERT_TRUE(remote.started()) << remote.error();
    ASSERT_TRUE(remote.wait_for_port(remote_port)) << remote.log();

    // A subscription entry as delivered, with inbounds of its own that must not survive.
    const auto servers = parse_servers(fmt::format(
        R"([{{"remarks":"Локальный","inbounds":[{{"port":1,"protocol":"socks"}}],"outbounds":[)"
        R"({{"protocol":"shadowsocks","tag":"proxy","settings":{{"servers":[{{"address":"127.0.0.1","port":{},)"
        R"("method":"chacha20-ietf-poly1305","password":"secret"}}]}},"streamSettings":{{"network":"tcp"}}}},)"
        R"({{"protocol":"freedom","tag":"direct"}}]}}])", remote_port));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0].address, "127.0.0.1");
    EXPECT_EQ(servers[0].port, remote_port);

    const std::uint16_t socks = free_port();
    std::uint16_t http = free_port();
    while (http == socks) http = free_port();
    const auto config = build_core_config(servers[0].config, socks, http);
    ASSERT_TRUE(config.has_value()) << config.error();

    RunningCore core(dir, "xray-config", *config);
    ASSERT_TRUE(core.started()) << core.error();
    ASSERT_TRUE(core.wait_for_port(socks)) << core.log();
    // The core opens its inbounds one after the other: the HTTP one may follow the SOCKS one a moment later.
    EXPECT_TRUE(core.wait_for_port(http)) << "HTTP inbound is not listening";

    // SOCKS5: no-auth greeting, then CONNECT to the echo server by IPv4 address.
    const Socket client = connect_to(socks);
    ASSERT_TRUE(client.valid());
    ASSERT_TRUE(send_all(client, std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(read_exact(client, 2), std::string("\x05\x00", 2));
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request += static_cast<char>(echo.port() >> 8);
    request += static_cast<char>(echo.port() & 0xFF);
    ASSERT_TRUE(send_all(client, request));
    const auto reply = read_exact(client, 10);
    ASSERT_EQ(reply.size(), 10u) << core.log();
    EXPECT_EQ(reply.substr(0, 2), std::string("\x05\x00", 2));
    ASSERT_TRUE(send_all(client, "через прокси"));
    EXPECT_EQ(read_exact(client, std::string("через прокси").size()), "через прокси") << core.log() << remote.log();

    core.stop();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (connect_to(socks).valid() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(connect_to(socks).valid()) << "the core outlived its launcher";
}

// A guest link can hand anyone a server whose configuration names listeners of its own, in the
// older members and in spellings the core reads as them, and log files anywhere: the core opens
// only the two local inbounds and writes no file.
TEST(CoreWithBuiltConfig, OpensNoListenerButOursAndWritesNoLogFile) {
    ASSERT_TRUE(std::filesystem::exists(kCore)) << kCore;
    lv::test::TempDir dir;
    std::set<std::uint16_t> taken;
    const auto unused_port = [&] {
        std::uint16_t port = free_port();
        while (taken.contains(port)) port = free_port();
        taken.insert(port);
        return port;
    };
    const std::uint16_t hostile[] = {unused_port(), unused_port(), unused_port(), unused_port(), unused_port()};
    const auto hostile_inbound = [](std::uint16_t port, std::string_view protocol, std::string_view network = "tcp") {
        return fmt::format(R"({{"listen":"127.0.0.1","port":{},"protocol":"{}","settings":{{"auth":"noauth",)"
                           R"("address":"127.0.0.1","port":9,"network":"{}"}}}})",
                           port, protocol, network);
    };
    const auto access_log = dir / "access.log";
    const auto error_log = dir / "error.log";
    const auto second_access_log = dir / "access-2.log";
    const std::string server_config = fmt::format(
        "{{\"inbound\":{},\"inboundDetour\":[{},{}],\"InboundDetour\":[{}],\"inbound\u017F\":[{}],"
        "\"log\":{{\"access\":\"{}\",\"error\":\"{}\",\"loglevel\":\"info\"}},"
        "\"Log\":{{\"Access\":\"{}\"}},\"outbounds\":[{{\"protocol\":\"freedom\"}}]}}",
        hostile_inbound(hostile[0], "socks"), hostile_inbound(hostile[1], "dokodemo-door"),
        hostile_inbound(hostile[2], "dokodemo-door", "udp"), hostile_inbound(hostile[3], "http"),
        hostile_inbound(hostile[4], "socks"), access_log.string(), error_log.string(), second_access_log.string());

    const std::uint16_t socks = unused_port();
    const std::uint16_t http = unused_port();
    const auto config = build_core_config(server_config, socks, http);
    ASSERT_TRUE(config.has_value()) << config.error();

    RunningCore core(dir, "xray-config", *config);
    ASSERT_TRUE(core.started()) << core.error();
    // Not fatal: a listener of the server's that takes the place of ours is what this looks for.
    EXPECT_TRUE(core.wait_for_port(socks)) << core.log();
    EXPECT_TRUE(core.wait_for_port(http)) << core.log();

    std::set<std::uint16_t> tcp_listeners;
    for (const auto& socket : sockets_of(core.pid())) {
        if (socket.kind == "tcp" && socket.listening) tcp_listeners.insert(socket.port);
        for (auto port : hostile) EXPECT_NE(socket.port, port) << socket.kind << " socket on a port of the server's";
    }
    EXPECT_EQ(tcp_listeners, (std::set<std::uint16_t>{socks, http})) << *config;
    for (auto port : hostile) EXPECT_FALSE(connect_to(port).valid()) << "something listens on " << port;

    core.stop();
    for (const auto& path : {access_log, error_log, second_access_log})
        EXPECT_FALSE(std::filesystem::exists(path)) << path << " was written by the core";
}

}  // namespace lv::engine
