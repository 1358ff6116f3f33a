#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#endif

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/src/sys/process.hpp"
#include "engine/src/kill_by_path.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/winsim_state.hpp"
#include "tests/support/files.hpp"

namespace lv::winsim {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path kBuiltLauncher = fs::path(LV_BIN_DIR) / "core" / "xray.exe";

// The port of a loopback listener that exists only for this expression, so a config can name a
// port nothing else claimed a moment ago.
std::uint16_t free_port() { return lv::test::listen_loopback().port(); }

lv::test::Socket connect_to(std::uint16_t port) { return lv::test::connect_loopback(port); }

bool port_answers(std::uint16_t port) { return connect_to(port).valid(); }

// Polls every 20 ms until the deadline and then checks once more, so a condition that turns true
// right at the bound still counts; a 5 s bound allows about 250 polls.
template <class F>
bool within(std::chrono::milliseconds bound, F condition) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

#ifdef _WIN32
// TerminateProcess's code, as the engine's kill gives it.
constexpr std::uint32_t kKilled = 1;
// Under Wine the launcher's core is a host process that a Windows test cannot see, and its
// supervisor ends it a moment after the launcher: its ports show its end.
constexpr bool kCoreIsSeen = false;
#else
// The code the test expects wait() to report for a killed child: 128 plus the signal number, 137.
constexpr std::uint32_t kKilled = 128u + 9u;  // SIGKILL
constexpr bool kCoreIsSeen = true;
#endif

// Members are initialised in declaration order, so `launcher`'s lambda can use `data`, which is
// declared above it; moving `launcher` higher would copy into an unset path.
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
    sys::ChildProcess start(std::vector<std::string> args = {}) {
        sys::Command c = sys::hidden_command(launcher.string());
        c.args = args.empty() ? std::vector<std::string>{"run", "-c", config.string()} : args;
        c.working_dir = launcher.parent_path();
        c.env = {{"XRAY_LOCATION_ASSET", launcher.parent_path().string()}};
        c.stdout_stream = sys::log_stdio(log);
        c.stderr_stream = sys::Stdio::null();
        auto child = sys::start_process(c);
        EXPECT_TRUE(child.has_value()) << child.error();
        return std::move(child.value());
    }
    // Scans the launcher's journal entries for an "event" of "child" and keeps the last child_pid
    // found. It waits up to 5 s for the entry and returns 0 when none appears.
    std::uint32_t core_pid() {
        std::uint32_t pid = 0;
        within(5s, [&] {
            for (const auto& e : read_journal(state.path(), "xray.exe"))
                if (e.value("event", "") == "child") pid = e["child_pid"].get<std::uint32_t>();
            return pid != 0;
        });
        return pid;
    }
};

// A one-connection echo server on 127.0.0.1.
struct Echo {
    // Backlog 1 and a single accept: the server answers exactly one connection with one receive
    // and one send.
    lv::test::Socket listener = lv::test::listen_loopback(0, false, 1);
    std::uint16_t port = listener.port();
    std::atomic<bool> stopping{false};
    // Declared last so the listener, port and flag exist before the thread runs. Polling
    // readable() every 50 ms lets the destructor stop the thread even when no client ever
    // connects.
    std::thread thread = std::thread([this] {
        while (!stopping && !listener.readable(50ms)) {
        }
        if (stopping) return;
        const lv::test::Socket c = listener.accept();
        char buf[256];
        const long n = c.receive(buf, sizeof buf);
        if (n > 0) c.send_all(std::string_view(buf, static_cast<std::size_t>(n)));
    });
    ~Echo() {
        stopping = true;
        thread.join();
    }
};

// Asks receive() for no more than the bytes still wanted, so it never reads into the next reply;
// it stops early when the peer closes or fails and returns what it has.
std::string exchange(const lv::test::Socket& s, const std::string& send, std::size_t want) {
    s.send_all(send);
    std::string got;
    char buf[256];
    while (got.size() < want) {
        const long n = s.receive(buf, std::min(sizeof buf, want - got.size()));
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
    ASSERT_TRUE(within(10s, [&] { return port_answers(core.socks); })) << lv::test::read_text(core.log);
    // The core opens its inbounds one after the other: the HTTP one may follow a moment later.
    EXPECT_TRUE(within(10s, [&] { return port_answers(core.http); }));

    // SOCKS5: no authentication, then CONNECT 127.0.0.1:echo, then bytes both ways.
    Echo echo;
    const lv::test::Socket s = connect_to(core.socks);
    ASSERT_TRUE(s.valid());
    // SOCKS5 greeting: version 5, one method, "no authentication"; the server answers version 5
    // with that method chosen.
    EXPECT_EQ(exchange(s, std::string("\x05\x01\x00", 3), 2), std::string("\x05\x00", 2));
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request.push_back(static_cast<char>(echo.port >> 8));
    request.push_back(static_cast<char>(echo.port & 0xFF));
    // The reply is 10 bytes for an IPv4 bind address: 4 header bytes, 4 address bytes, 2 port
    // bytes; byte 1 is zero on success.
    const std::string reply = exchange(s, request, 10);
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[1], '\x00');
    // The text is 21 characters, so the echo must come back whole.
    EXPECT_EQ(exchange(s, "ping through the core", 21), "ping through the core");

    const std::uint32_t v2ray = kCoreIsSeen ? core.core_pid() : 0;
    if constexpr (kCoreIsSeen) {
        ASSERT_GT(v2ray, 0u);
    }
    EXPECT_TRUE(launcher.kill().has_value());
    EXPECT_EQ(launcher.wait().value_or(0), kKilled);
    if constexpr (kCoreIsSeen) {
        EXPECT_TRUE(within(5s, [&] { return lv::test::process_gone(v2ray); })) << "v2ray outlived its launcher";
    }
    // The port check holds on both platforms, including where the core's pid cannot be seen.
    EXPECT_TRUE(within(5s, [&] { return !port_answers(core.socks); })) << "v2ray outlived its launcher";

    // The first journal entry records the launcher's own arguments (without the program name), its
    // working folder, the asset folder it was given, and the default mode "real".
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
    // Five rounds, each with a fresh Core and fresh ports; `bound` tries to listen on the very
    // SOCKS port the killed core held.
    for (int round = 0; round < 5; ++round) {
        Core core;
        core.write_good_config();
        auto launcher = core.start();
        ASSERT_TRUE(within(10s, [&] { return port_answers(core.socks); })) << lv::test::read_text(core.log);
        ASSERT_TRUE(launcher.kill().has_value());
        ASSERT_TRUE(launcher.wait().has_value());
        auto bound = [&] { return lv::test::listen_loopback(core.socks).valid(); };
        if constexpr (kCoreIsSeen) {
            EXPECT_TRUE(bound()) << "round " << round << ": the core still holds its SOCKS port";
        } else {
            // The supervisor ends the host core a moment after the launcher (Windows' real core is
            // the process killed).
            EXPECT_TRUE(within(5s, bound)) << "round " << round << ": the core still holds its SOCKS port";
        }
    }
}

#ifndef _WIN32  // a POSIX signal; Windows has none to pass on
TEST(CoreLauncher, TerminationIsPassedOnToTheCore) {
    Core core;
    core.write_good_config();
    auto launcher = core.start();
    ASSERT_TRUE(within(10s, [&] { return port_answers(core.socks); })) << lv::test::read_text(core.log);
    const std::uint32_t v2ray = core.core_pid();
    ASSERT_GT(v2ray, 0u);
    // SIGTERM goes to the launcher only; the core ending afterwards shows the launcher passed the
    // signal on.
    ASSERT_EQ(::kill(static_cast<pid_t>(launcher.pid()), SIGTERM), 0);
    ASSERT_TRUE(within(10s, [&] { return launcher.has_exited(); }));
    EXPECT_TRUE(within(5s, [&] { return lv::test::process_gone(v2ray); }));
}
#endif

TEST(CoreLauncher, RejectedConfigurationEndsItWithTheReasonInTheLog) {
    Core core;
    // Not valid JSON, so the core must refuse the file and exit.
    core.write_config("{\"inbounds\": [}");
    auto launcher = core.start();
    const auto code = launcher.wait();
    ASSERT_TRUE(code.has_value());
    EXPECT_NE(*code, 0u);
    // The reason on one line at the end, no goroutine trace.
    const std::string log = lv::test::read_text(core.log);
    ASSERT_TRUE(log.ends_with("\n")) << log;
    // Searching back from size-2 skips the final newline, so `last` is the newline before the last
    // line. For "a\nfailed to read config\n" the search starts after "a"; with a single line it is
    // npos and the search starts at 0.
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
        ASSERT_TRUE(within(10s, [&] { return port_answers(core->socks); })) << lv::test::read_text(core->log);
    // Both launchers share the file name xray.exe but live in different folders; only the one
    // under `one`'s folder may be killed.
    engine::kill_by_path(one.launcher);
    ASSERT_TRUE(within(5s, [&] { return first.has_exited(); }));
    EXPECT_EQ(first.wait().value_or(0), kKilled);
    EXPECT_FALSE(second.has_exited());
    EXPECT_TRUE(port_answers(two.socks));
    (void)second.kill();
    (void)second.wait();
}

TEST(CoreLauncher, FakeModes) {
    // Each case gives the mode written to core-mode.json, whether both ports answer, the exit code
    // when the mode ends the process at once, and text the log must contain.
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
            // Modes that keep running are only judged once their log text appears, so the port
            // checks do not race the start.
            ASSERT_TRUE(within(5s, [&] { return lv::test::read_text(core.log).find(c.log_has) != std::string::npos; }))
                << c.mode;
            EXPECT_EQ(port_answers(core.socks), c.listens) << c.mode;
            EXPECT_EQ(port_answers(core.http), c.listens) << c.mode;
            EXPECT_FALSE(launcher.has_exited()) << c.mode;
            launcher.kill();
            launcher.wait();
        }
        EXPECT_NE(lv::test::read_text(core.log).find(c.log_has), std::string::npos) << c.mode;
        // The mode is read from the state folder on start and recorded in the first journal entry.
        EXPECT_EQ(read_journal(core.state.path(), "xray.exe").at(0)["mode"], c.mode);
    }
}

TEST(CoreLauncher, RefusesOtherCommandLines) {
    Core core;
    core.write_good_config();
    // Only exactly "run -c <config>" is accepted; a missing config flag, the long "-config"
    // spelling and an extra argument are each refused.
    const std::vector<std::vector<std::string>> refused = {
        {"run"}, {"-config", core.config.string()}, {"run", "-config", core.config.string()},
        {"run", "-c", core.config.string(), "extra"},
    };
    for (const auto& args : refused) {
        auto launcher = core.start(args);
        // Each refused command line must end the launcher with exit code 2; args[0] labels which
        // case failed.
        EXPECT_EQ(launcher.wait().value_or(0), 2u) << args[0];
    }
}

}  // namespace lv::winsim
