// It stops every core started from the program's core folder (the leftover clean-up), so it runs
// with the tests that start cores from that folder, one at a time.
// The graceful exit ends the process, so each case runs in a child process of the test (a death
// test); the child checks what it can see at the moment of the exit, the parent the exit code and
// the files left behind.
#include "src/main/exit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

#include "src/main/connection.hpp"
#include "tests/support/app_fixture.hpp"
#include "tests/support/child_dir.hpp"
#include "tests/support/no_threads.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"

namespace lv::app {
namespace {

using test::AppFixture;
using namespace std::chrono_literals;

struct ExitFixture {
    test::ChildDir shared;
    std::filesystem::path dir = shared.path();
    test::ScopedEnv env;
    test::FakeApp app;
    std::shared_ptr<AppState> state;

    ExitFixture() {
        env.set("LV_WINSIM_STATE", (dir / "winsim").string());
        env.set("LV_WINSIM_DIR", (std::filesystem::path(LV_BIN_DIR) / "winsim").string());
        std::filesystem::create_directories(dir / "winsim");
        std::filesystem::create_directories(dir / "data");
        sys::set_log_target(dir / "data" / "app.log");
        state = std::make_shared<AppState>(engine::make_engine(AppFixture::core_dir(), dir / "data"),
                                           AppFixture::core_dir());
        app.state().manage(state);
    }
    // A connected proxy-mode Engine with the system proxy naming its port.
    void connected_in_proxy_mode() {
        auto engine = state->engine->lock();
        engine->status = engine::EngineStatus::Connected;
        winsim::set_reg_value(dir / "winsim", "ProxyEnable", {"REG_DWORD", 1});
        winsim::set_reg_value(dir / "winsim", "ProxyServer", {"REG_SZ", "127.0.0.1:10809"});
    }
    std::vector<std::string> log() const { return test::read_lines(dir / "data" / "app.log"); }
    std::vector<winsim::Json> journal() const { return winsim::read_journal(dir / "winsim"); }

    test::FakeReply::Answer call(std::string command, std::string_view args = "{}") {
        auto sent = test::invoke(invoke_handler, app, std::move(command), args);
        auto answer = sent.reply->wait();
        return answer ? *answer : test::FakeReply::Answer{false, "<no answer>", 0};
    }
};

// Index of the first journal entry of the tool (with a handler, for PowerShell), or -1.
int first_entry(const std::vector<winsim::Json>& journal, std::string_view tool, std::string_view handler = "") {
    for (std::size_t i = 0; i < journal.size(); ++i) {
        if (journal[i].value("tool", "") != tool) continue;
        if (!handler.empty() && journal[i].value("handler", nlohmann::json()) != handler) continue;
        return static_cast<int>(i);
    }
    return -1;
}

int restart_entries(const std::vector<winsim::Json>& journal) {
    return static_cast<int>(std::count_if(journal.begin(), journal.end(), [](const winsim::Json& e) {
        return e.value("handler", nlohmann::json()) == "elevated-restart";
    }));
}

// Children of this process by that name that have ended and were never waited for.
int zombie_children(std::string_view name) {
    int zombies = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        int parent = 0;
        std::istringstream(stat.substr(close + 4)) >> parent;
        if (parent == ::getpid() && stat[close + 2] == 'Z' && stat.substr(open + 1, close - open - 1) == name)
            ++zombies;
    }
    return zombies;
}

[[noreturn]] void wait_to_be_ended() {
    std::this_thread::sleep_for(60s);
    std::_Exit(99);
}

class GracefulExit : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GracefulExit, WorkerDisconnectsCleansUpLogsAndExitsWithZero) {
    ExitFixture f;
    EXPECT_EXIT(
        {
            f.app.on_exit = [&](int code) {
                // At the moment of the exit request: the leftovers were cleaned, the exit line written.
                const auto journal = f.journal();
                const bool cleaned = first_entry(journal, "powershell", "stop-process-by-path") >= 0;
                const auto log = f.log();
                const bool line = !log.empty() && log.back() == "--- выход ---";
                std::_Exit(cleaned && line && code == 0 ? 0 : 3);
            };
            auto first = f.call("quit_app");
            auto second = f.call("quit_app", R"({"ignored":true})");
            if (first.text != "null" || second.text != "null" || !EXITING.load()) std::_Exit(4);
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "");
    const auto log = f.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "--- выход ---"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(kWatchdogLine)), 0);
}

TEST_F(GracefulExit, DisconnectComesBeforeTheLeftoverCleanUp) {
    ExitFixture f;
    EXPECT_EXIT(
        {
            // A connected proxy-mode Engine: the worker's disconnect switches the proxy off first.
            f.connected_in_proxy_mode();
            f.app.on_exit = [](int code) { std::_Exit(code); };
            f.call("quit_app");
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "");
    const auto journal = f.journal();
    const int reg = first_entry(journal, "reg");
    const int stale = first_entry(journal, "powershell", "stop-process-by-path");
    ASSERT_GE(reg, 0);
    ASSERT_GE(stale, 0);
    EXPECT_LT(reg, stale);
    EXPECT_EQ(f.log().back(), "--- выход ---");
}

// Without a thread to be had the exit still takes the connection down, on the quitting thread: the
// system proxy off, the core stopped, the exit line, code 0.
// Not in the sanitizer build: its shadow memory needs an unbounded address space, and a test
// that is there only to be skipped would be counted as not run.
#if !defined(__SANITIZE_ADDRESS__)
TEST_F(GracefulExit, NoThreadToBeHadStillTakesTheConnectionDown) {
    ExitFixture f;
    EXPECT_EXIT(
        {
            f.connected_in_proxy_mode();
            f.app.on_exit = [](int code) { std::_Exit(code); };
            if (!test::use_up_threads()) std::_Exit(7);
            graceful_quit(f.app);
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "cannot start the exit threads");
    const auto proxy = winsim::reg_value(f.dir / "winsim", "ProxyEnable");
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->data, 0);
    EXPECT_GE(first_entry(f.journal(), "powershell", "stop-process-by-path"), 0);
    EXPECT_EQ(f.log().back(), "--- выход ---");
}
#endif

TEST_F(GracefulExit, HungWorkerIsEndedByTheWatchdogWithCodeZero) {
    ExitFixture f;
    EXPECT_EXIT(
        {
            set_watchdog_delay(300ms);
            f.app.on_exit = [](int) { std::_Exit(5); };  // the worker must never get this far
            // A holder that never lets go of the Engine: the worker waits at the lock for ever.
            std::promise<void> holding;
            std::thread([engine = f.state->engine, &holding] {
                auto held = engine->lock();
                holding.set_value();
                std::this_thread::sleep_for(120s);
            }).detach();
            holding.get_future().wait();
            f.call("quit_app");
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "");
    const auto log = f.log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), kWatchdogLine);
    EXPECT_EQ(std::count(log.begin(), log.end(), "--- выход ---"), 0);
    EXPECT_GE(first_entry(f.journal(), "powershell", "stop-process-by-path"), 0);
}

// A tool that never answers holds the Engine (a connect's or disconnect's `reg`): the watchdog ends
// the program, and the hung tool goes with it rather than run on for ever.
TEST_F(GracefulExit, HungToolEndsWithTheProgramWhenTheWatchdogEndsIt) {
    ExitFixture f;
    winsim::hang_always(f.dir / "winsim", "reg");
    EXPECT_EXIT(
        {
            set_watchdog_delay(300ms);
            f.app.on_exit = [](int) { std::_Exit(5); };  // the worker never gets past the lock
            std::thread([engine = f.state->engine] { engine->lock()->disconnect(); }).detach();
            // The hung tool runs before the quit: its journal line is written before it hangs.
            for (int i = 0; i < 10000 && first_entry(f.journal(), "reg") < 0; ++i) std::this_thread::sleep_for(1ms);
            if (first_entry(f.journal(), "reg") < 0) std::_Exit(6);
            f.call("quit_app");
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "");
    // This process's own Engine still asks reg when the fixture goes.
    std::filesystem::remove(f.dir / "winsim" / "hangs.json");
    EXPECT_EQ(f.log().back(), kWatchdogLine);
    const auto journal = f.journal();
    const int reg = first_entry(journal, "reg");
    ASSERT_GE(reg, 0);
    const auto pid = journal[static_cast<std::size_t>(reg)].value("pid", 0u);
    ASSERT_NE(pid, 0u);
    // Killed before the end: gone, or ended and waiting for init to reap it.
    for (int i = 0; i < 5000 && !test::process_gone(pid); ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(test::process_gone(pid)) << "the hung reg outlived the program";
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

TEST_F(GracefulExit, ConnectAfterTheExitBeganIsRefused) {
    ExitFixture f;
    EXPECT_EXIT(
        {
            engine::Server server;
            server.name = "a";
            server.config = R"({"outbounds":[]})";
            *f.state->servers.lock() = {server};
            // The Engine is busy while the quit and the connect arrive; both then wait at its lock.
            auto busy = std::make_unique<sys::Mutex<engine::Engine>::Guard>(f.state->engine->lock());
            std::shared_ptr<test::FakeReply> connect;
            f.app.on_exit = [&](int code) {
                // Whichever of the two got the lock first, the connect was refused.
                auto answer = connect->wait();
                const bool refused = answer && !answer->ok && answer->text == kExitingRefusal;
                std::_Exit(refused && code == 0 ? 0 : 6);
            };
            f.call("quit_app");
            connect = test::invoke(invoke_handler, f.app, "connect", R"({"index":0,"tun":false})").reply;
            busy.reset();
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "");
    // The refused connect logged nothing and started no core.
    for (const auto& line : f.log()) EXPECT_EQ(line.find("подключение"), std::string::npos) << line;
}

TEST_F(GracefulExit, RestartElevatedStartsTheWaitingPowerShellThenQuits) {
    ExitFixture f;
    EXPECT_EXIT(
        {
            f.app.on_exit = [&](int code) {
                // Both PowerShells were started; wait (bounded) until the stand-ins have written.
                for (int i = 0; i < 500 && restart_entries(f.journal()) < 2; ++i) std::this_thread::sleep_for(20ms);
                // The two have ended by now or soon will: none stays behind as a zombie.
                for (int i = 0; i < 500 && zombie_children("powershell") > 0; ++i) std::this_thread::sleep_for(20ms);
                std::_Exit(zombie_children("powershell") > 0 ? 9 : code);
            };
            auto first = f.call("restart_elevated");
            auto second = f.call("restart_elevated");
            if (first.text != "null" || second.text != "null") std::_Exit(7);
            wait_to_be_ended();
        },
        ::testing::ExitedWithCode(0), "");
    for (const auto& entry : f.journal()) {
        if (entry.value("handler", nlohmann::json()) != "elevated-restart") continue;
        EXPECT_EQ(entry["argv"][0], "-NoProfile");
        EXPECT_EQ(entry["argv"][1], "-WindowStyle");
        EXPECT_EQ(entry["argv"][2], "Hidden");
        EXPECT_EQ(entry["argv"][3], "-Command");
    }
    EXPECT_EQ(restart_entries(f.journal()), 2);
    const auto log = f.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "--- выход ---"), 1);
}

TEST(RestartElevated, PowerShellThatCannotStartLeavesTheProgramRunning) {
    AppFixture f;
    const test::TempDir empty;
    ::setenv("LV_WINSIM_DIR", empty.path().c_str(), 1);
    auto answer = f.call("restart_elevated");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("не удалось запустить перезапуск: ")) << answer.text;
    EXPECT_GT(answer.text.size(), std::string_view("не удалось запустить перезапуск: ").size());
    EXPECT_FALSE(EXITING.load());
    EXPECT_TRUE(f.app.exit_codes().empty());
}

}  // namespace
}  // namespace lv::app
