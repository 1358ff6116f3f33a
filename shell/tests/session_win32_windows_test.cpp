// The end of the user's session on Windows (under Wine here): the system's messages sent to the real
// window `main`. The session's end starts the way out, and the window's answer to WM_ENDSESSION waits
// for the way out to finish, since the system may end the process as soon as it has answered.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/app_config.hpp"
#include "engine/src/sys/log.hpp"
#include "shell/tests/win32_test_support.hpp"
#include "shell/win32/frameless_window.hpp"
#include "shell/win32/session_end.hpp"
#include "src/main/exit.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

#include <windows.h>

namespace lv::shell {
namespace {

using namespace std::chrono_literals;

std::shared_ptr<FramelessWindow> session_window() {
    auto w = FramelessWindow::create(test_win32::main_config(), config::default_window_icon());
    EXPECT_TRUE(w) << (w ? "" : w.error());
    return w ? *w : nullptr;
}

// The shell's queue in small: a job posted from any thread runs on this one, and the loop's end is
// asked there, as App::exit does it.
constexpr UINT kQuitLoop = WM_APP + 7;

LRESULT CALLBACK session_queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kQuitLoop) {
        ::PostQuitMessage(int(wparam));
        return 0;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND session_queue() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = session_queue_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"lv-test-session-queue";
    ::RegisterClassExW(&wc);
    return ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
}

TEST(Win32SessionEnd, OnlyAnEndingSessionRunsTheWayOutAndTheQueryIsAnsweredAtOnce) {
    struct Case {
        const char* what;
        UINT message;
        WPARAM wparam;
        LPARAM lparam;
        LRESULT answer;
        int runs;
    };
    const Case cases[] = {
        {"the system asks whether the session may end", WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, TRUE, 0},
        {"another program kept the session", WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF, 0, 0},
        {"log-off", WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, 0, 1},
        {"shut-down or restart", WM_ENDSESSION, TRUE, 0, 0, 1},
        {"the restart manager closes the program", WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = session_window();
        ASSERT_TRUE(w);
        int runs = 0;
        w->on_session_end([&runs] { ++runs; });
        EXPECT_EQ(::SendMessageW(w->hwnd(), c.message, c.wparam, c.lparam), c.answer);
        EXPECT_EQ(runs, c.runs);
        EXPECT_TRUE(w->alive()) << "the process ends, not the window";
    }
}

// The system is told why the session's end waits from the query on, since a program with no window
// in sight is ended a few seconds after the query unless it has; a session that another program
// kept lets the shut-down go again. Wine makes no block reason: the window's calls are recorded.
TEST(Win32SessionEnd, TheBlockReasonIsMadeAtTheQueryAndGoesWhenTheSessionEndsOrStays) {
    struct Message {
        UINT message;
        WPARAM wparam;
    };
    constexpr Message query{WM_QUERYENDSESSION, 0}, ends{WM_ENDSESSION, TRUE}, kept{WM_ENDSESSION, FALSE};
    struct Case {
        const char* what;
        std::vector<Message> messages;
        std::vector<std::string> seen;
    };
    const Case cases[] = {
        {"the query alone", {query}, {"block"}},
        {"the query, then the session ends", {query, ends}, {"block", "way out, blocked", "unblock"}},
        {"another program kept the session", {query, kept}, {"block", "unblock"}},
        {"kept, then asked again and ended",
         {query, kept, query, ends},
         {"block", "unblock", "block", "way out, blocked", "unblock"}},
        {"an end with no query before it", {ends}, {"block", "way out, blocked", "unblock"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = session_window();
        ASSERT_TRUE(w);
        std::vector<std::string> seen;
        bool blocked = false;
        w->use_shutdown_block({[&](HWND hwnd, const wchar_t* reason) {
                                   EXPECT_EQ(hwnd, w->hwnd());
                                   EXPECT_STREQ(reason, L"Отключение VPN и возврат настроек прокси");
                                   seen.push_back("block");
                                   return blocked = true;
                               },
                               [&](HWND) {
                                   seen.push_back("unblock");
                                   blocked = false;
                               }});
        w->on_session_end([&] { seen.push_back(blocked ? "way out, blocked" : "way out, not blocked"); });
        for (const auto& m : c.messages) ::SendMessageW(w->hwnd(), m.message, m.wparam, ENDSESSION_LOGOFF);
        EXPECT_EQ(seen, c.seen);
    }
}

// The front end's own answer, over a way out that works as the graceful quit does (a worker of its
// own writes the exit line, then asks the shell to exit, which asks this thread's loop to end):
// WM_ENDSESSION returns only once the line is written and the loop's end asked, and the process is
// then ended with the way out's code, from within the answer.
TEST(Win32SessionEnd, TheWindowsAnswerWaitsForTheWayOutToFinish) {
    test::TempDir dir;
    const auto log = dir / "app.log";
    sys::set_log_target(log);

    const HWND queue = session_queue();
    ASSERT_NE(queue, nullptr);
    test::FakeApp app;
    app.on_exit = [queue](int code) { ::PostMessageW(queue, kQuitLoop, WPARAM(code), 0); };

    auto w = session_window();
    ASSERT_TRUE(w);
    std::thread worker;
    std::optional<int> ended;
    std::string log_at_end;
    w->on_session_end([&] {
        end_session(
            [&] {
                // Returns at once, as graceful_quit does. The worker needs this thread on the way
                // (as a clean-up's jobs do), which it has only while the answer runs its messages.
                worker = std::thread([&] {
                    ::SendMessageW(queue, WM_NULL, 0, 0);
                    sys::log_line(app::kExitLine);
                    app.exit(0);
                });
            },
            [&](int code) {
                ended = code;
                log_at_end = test::read_text(log);
            },
            20s);
    });

    EXPECT_EQ(::SendMessageW(w->hwnd(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    EXPECT_FALSE(worker.joinable()) << "only the session's end begins the way out";
    EXPECT_EQ(::SendMessageW(w->hwnd(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF), 0);

    ASSERT_TRUE(worker.joinable());
    worker.join();
    ASSERT_TRUE(ended.has_value()) << "the answer came before the way out asked the loop to end";
    EXPECT_EQ(*ended, 0);
    EXPECT_EQ(log_at_end, std::string(app::kExitLine) + "\n");
    EXPECT_EQ(app.exit_codes(), std::vector<int>{0});
    ::DestroyWindow(queue);
}

TEST(Win32SessionEnd, AWayOutThatNeverEndsTheLoopLetsTheAnswerGoAtTheBound) {
    int ended = 0;
    std::atomic<bool> posted{false};
    const auto started = std::chrono::steady_clock::now();
    // Messages other than the loop's end keep running meanwhile.
    end_session([&] { ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0); posted = true; },
                [&](int) { ++ended; }, 200ms);
    EXPECT_TRUE(posted.load());
    EXPECT_EQ(ended, 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
}

}  // namespace
}  // namespace lv::shell
