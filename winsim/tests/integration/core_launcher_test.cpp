#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/src/sys/process.hpp"
#include "engine/src/kill_by_path.hpp"
#include "tests/support/winsim_state.hpp"

using namespace lv::engine;
using namespace lv::winsim;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kBuiltLauncher = fs::path(LV_BIN_DIR) / "core" / "xray.exe";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::uint16_t free_port() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
}

int connect_to(std::uint16_t port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    ::close(s);
    return -1;
}

bool port_answers(std::uint16_t port) {
    const int s = connect_to(port);
    if (s < 0) return false;
    ::close(s);
    return true;
}

template <class F>
bool within(std::chrono::milliseconds bound, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

// Gone, or a zombie nobody has reaped yet: either way it no longer runs.
bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

struct Core {
    TestState state;
    lv::test::TempDir data;
    fs::path config = data / "xray-config.json";
    fs::path log = data / "xray.log";
    std::uint16_t socks = free_port();
    std::uint16_t http = free_port();
    // A core folder of its own: a leftover clean-up of the build's core folder elsewhere must not hit it.
    fs::path launcher = [this] {
        fs::create_directories(data / "core");
        fs::copy_file(kBuiltLauncher, data / "core" / "xray.exe");
        return data / "core" / "xray.exe";
    }();

    void write_config(const std::string& text) { std::ofstream(config, std::ios::binary) << text; }
    void write_good_config() {
        write_config(R"({"log":{"loglevel":"warning"},"inbounds":[)"
                     R"({"tag":"socks","port":)" + std::to_string(socks) +
                     R"(,"listen":"127.0.0.1","protocol":"socks","settings":{"udp":true}},)"
                     R"({"tag":"http","port":)" + std::to_string(http) +
                     R"(,"listen":"127.0.0.1","protocol":"http"}],"outbounds":[{"protocol":"freedom"}]})");
    }
    // As the engine starts it: working folder = core folder, asset folder, stdout to the log.
    ChildProcess start(std::vector<std::string> args = {}) {
        Command c = hidden_command(launcher.string());
        c.args = args.empty() ? std::vector<std::string>{"run", "-c", config.string()} : args;
        c.working_dir = launcher.parent_path();
        c.env = {{"XRAY_LOCATION_ASSET", launcher.parent_path().string()}};
        c.stdout_stream = log_stdio(log);
        c.stderr_stream = Stdio::null();
        auto child = start_process(c);
        EXPECT_TRUE(child.has_value()) << child.error();
        return std::move(child.value());
    }
    pid_t core_pid() {
        pid_t pid = 0;
        within(5s, [&] {
            for (const auto& e : read_journal(state.path(), "xray.exe"))
                if (e.value("event", "") == "child") pid = e["child_pid"].get<pid_t>();
            return pid != 0;
        });
        return pid;
    }
};

// A one-connection echo server on 127.0.0.1.
struct Echo {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    std::uint16_t port = 0;
    std::thread thread;
    Echo() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            const int c = ::accept(listener, nullptr, nullptr);
            if (c < 0) return;
            char buf[256];
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n > 0) (void)!::write(c, buf, static_cast<std::size_t>(n));
            ::close(c);
        });
    }
    ~Echo() {
        ::shutdown(listener, SHUT_RDWR);
        ::close(listener);
        thread.join();
    }
};

std::string exchange(int s, const std::string& send, std::size_t want) {
    (void)!::write(s, send.data(), send.size());
    std::string got;
    char buf[256];
    while (got.size() < want) {
        const ssize_t n = ::read(s, buf, std::min(sizeof buf, want - got.size()));
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

}  // namespace

TEST(CoreLauncher, RealCoreCarriesTrafficThroughItsSocksPort) {
    Core core;
    core.write_good_config();
    auto launcher = core.start();
    ASSERT_TRUE(within(10s, [&] { return port_answers(core.socks); })) << read_file(core.log);
    // The core opens its inbounds one after the other: the HTTP one may follow a moment later.
    EXPECT_TRUE(within(10s, [&] { return port_answers(core.http); }));

    // SOCKS5: no authentication, then CONNECT 127.0.0.1:echo, then bytes both ways.
    Echo echo;
    const int s = connect_to(core.socks);
    ASSERT_GE(s, 0);
    EXPECT_EQ(exchange(s, std::string("\x05\x01\x00", 3), 2), std::string("\x05\x00", 2));
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request.push_back(static_cast<char>(echo.port >> 8));
    request.push_back(static_cast<char>(echo.port & 0xFF));
    const std::string reply = exchange(s, request, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], '\x00');
    EXPECT_EQ(exchange(s, "ping through the core", 21), "ping through the core");
    ::close(s);

    const pid_t v2ray = core.core_pid();
    ASSERT_GT(v2ray, 0);
    EXPECT_TRUE(launcher.kill().has_value());
    EXPECT_EQ(launcher.wait().value_or(0), 128u + SIGKILL);
    EXPECT_TRUE(within(5s, [&] { return process_gone(v2ray); })) << "v2ray outlived its launcher";
    EXPECT_TRUE(within(5s, [&] { return !port_answers(core.socks); }));

    const auto starts = read_journal(core.state.path(), "xray.exe");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts[0]["argv"], (std::vector<std::string>{"run", "-c", core.config.string()}));
    EXPECT_EQ(starts[0]["cwd"], core.launcher.parent_path().string());
    EXPECT_EQ(starts[0]["env"]["XRAY_LOCATION_ASSET"], core.launcher.parent_path().string());
    EXPECT_EQ(starts[0]["mode"], "real");
}

// As on Windows: once the engine has killed the core and waited for it, its ports are free again,
// so the next connect gets the usual ones.
TEST(CoreLauncher, KilledAndWaitedForMeansItsPortsAreFree) {
    for (int round = 0; round < 5; ++round) {
        Core core;
        core.write_good_config();
        auto launcher = core.start();
        ASSERT_TRUE(within(10s, [&] { return port_answers(core.socks); })) << read_file(core.log);
        ASSERT_TRUE(launcher.kill().has_value());
        ASSERT_TRUE(launcher.wait().has_value());
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(core.socks);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        EXPECT_TRUE(bound) << "round " << round << ": the core still holds its SOCKS port";
    }
}

TEST(CoreLauncher, TerminationIsPassedOnToTheCore) {
    Core core;
    core.write_good_config();
    auto launcher = core.start();
    ASSERT_TRUE(within(10s, [&] { return port_answers(core.socks); })) << read_file(core.log);
    const pid_t v2ray = core.core_pid();
    ASSERT_GT(v2ray, 0);
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.pid()), SIGTERM), 0);
    ASSERT_TRUE(within(10s, [&] { return launcher.has_exited(); }));
    EXPECT_TRUE(within(5s, [&] { return process_gone(v2ray); }));
}

TEST(CoreLauncher, RejectedConfigurationEndsItWithTheReasonInTheLog) {
    Core core;
    core.write_config("{\"inbounds\": [}");
    auto launcher = core.start();
    const auto code = launcher.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0u);
    // The reason on one line at the end, no goroutine trace.
    const std::string log = read_file(core.log);
    ASSERT_TRUE(log.ends_with("\n")) << log;
    const auto last = log.rfind('\n', log.size() - 2);
    EXPECT_NE(log.find("failed to read config", last == std::string::npos ? 0 : last), std::string::npos) << log;
    EXPECT_EQ(log.find("goroutine"), std::string::npos) << log;
}

TEST(CoreLauncher, StopByPathFindsTheRealCoreOfThatFolderOnly) {
    Core one, two;
    for (Core* core : {&one, &two}) core->write_good_config();
    auto first = one.start();
    auto second = two.start();
    for (Core* core : {&one, &two})
        ASSERT_TRUE(within(10s, [&] { return port_answers(core->socks); })) << read_file(core->log);
    kill_by_path(one.launcher);
    ASSERT_TRUE(within(5s, [&] { return first.has_exited(); }));
    EXPECT_EQ(first.wait().value_or(0), 128u + SIGKILL);
    EXPECT_FALSE(second.has_exited());
    EXPECT_TRUE(port_answers(two.socks));
    (void)second.kill();
    (void)second.wait();
}

TEST(CoreLauncher, FakeModes) {
    struct Case { std::string mode; bool listens; std::optional<std::uint32_t> exits; std::string log_has; };
    const Case cases[] = {
        {"listen", true, std::nullopt, "listening"},
        {"never-listen", false, std::nullopt, "never listens"},
        {"exit-now", false, 23, "Failed to start"},
    };
    for (const auto& c : cases) {
        Core core;
        core.write_good_config();
        set_core_mode(core.state.path(), c.mode);
        auto launcher = core.start();
        if (c.exits) {
            EXPECT_EQ(launcher.wait().value_or(0), *c.exits) << c.mode;
        } else {
            ASSERT_TRUE(within(5s, [&] { return read_file(core.log).find(c.log_has) != std::string::npos; }))
                << c.mode;
            EXPECT_EQ(port_answers(core.socks), c.listens) << c.mode;
            EXPECT_EQ(port_answers(core.http), c.listens) << c.mode;
            EXPECT_FALSE(launcher.has_exited()) << c.mode;
            launcher.kill();
            launcher.wait();
        }
        EXPECT_NE(read_file(core.log).find(c.log_has), std::string::npos) << c.mode;
        EXPECT_EQ(read_journal(core.state.path(), "xray.exe").at(0)["mode"], c.mode);
    }
}

TEST(CoreLauncher, RefusesOtherCommandLines) {
    Core core;
    core.write_good_config();
    const std::vector<std::vector<std::string>> refused = {
        {"run"}, {"-config", core.config.string()}, {"run", "-config", core.config.string()},
        {"run", "-c", core.config.string(), "extra"},
    };
    for (const auto& args : refused) {
        auto launcher = core.start(args);
        EXPECT_EQ(launcher.wait().value_or(0), 2u) << args[0];
    }
}
