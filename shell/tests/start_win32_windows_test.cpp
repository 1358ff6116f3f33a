// The Win32 front end's start over the WebView2 double: the windows wait for their views, and a
// runtime that never answers stops the start with its reason once the wait's bound has passed,
// leaving no window; a view that comes after that goes at once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "config/app_config.hpp"
#include "shell/shell_core.hpp"
#include "shell/tests/webview2_double.hpp"
#include "shell/win32/shell_state.hpp"

#include <windows.h>

namespace lv::shell {
namespace {

namespace wv = lv::shell::test_webview2;
using namespace std::chrono_literals;

// The shell's core as the builder makes it, with the double in place of the loader's entry.
std::unique_ptr<ShellCore> started_core(std::chrono::milliseconds view_wait) {
    auto core = std::make_unique<ShellCore>();
    auto config = config::build_config();
    EXPECT_TRUE(config) << (config ? "" : config.error());
    if (!config) return nullptr;
    core->config = std::move(*config);
    core->frontend = std::make_unique<Frontend>(*core);
    core->app = make_app(*core);
    auto started = core->frontend->start(0, nullptr);
    EXPECT_TRUE(started) << (started ? "" : started.error());
    auto opened = core->frontend->open_toolkit(0, nullptr);
    EXPECT_TRUE(opened) << (opened ? "" : opened.error());
    core->frontend->state().environment_entry =
        reinterpret_cast<CreateWebViewEnvironment>(wv::create_environment_entry());
    core->frontend->state().view_wait = view_wait;
    return core;
}

// The windows of this thread of the window `main`'s class that still exist.
int main_windows() {
    int n = 0;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM p) -> BOOL {
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            if (std::wstring_view(name) == L"lv-shell-window") ++*reinterpret_cast<int*>(p);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&n));
    return n;
}

TEST(Win32Start, ARuntimeThatNeverAnswersStopsTheStartWithTheReasonAtTheBound) {
    struct Case {
        const char* what;
        wv::Stage silent;
    } cases[] = {
        {"the environment never comes", wv::Stage::Environment},
        {"the controller never comes", wv::Stage::Controller},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        wv::reset();
        wv::hold_answer(c.silent);
        auto core = started_core(300ms);
        ASSERT_TRUE(core);
        auto made = core->frontend->make_windows();
        ASSERT_FALSE(made) << "the start went on without its view";
        EXPECT_EQ(made.error(), std::string(kViewStartTimedOut));
        EXPECT_EQ(core->frontend->get_window("main"), nullptr);
        EXPECT_EQ(main_windows(), 0) << "a window stays, hidden, after the start has stopped";

        // The runtime answers after all, as it may while the reason is shown: the view is closed
        // as it comes, and no window comes back.
        ASSERT_TRUE(wv::answer_held());
        EXPECT_EQ(wv::controller_closes(), 1);
        EXPECT_EQ(core->frontend->get_window("main"), nullptr);
        EXPECT_EQ(main_windows(), 0);
    }
}

TEST(Win32Start, ARuntimeThatAnswersWithinTheBoundGivesTheWindowItsView) {
    wv::reset();
    auto core = started_core(30s);
    ASSERT_TRUE(core);
    auto made = core->frontend->make_windows();
    ASSERT_TRUE(made) << made.error();
    EXPECT_NE(core->frontend->get_window("main"), nullptr);
    EXPECT_EQ(wv::controllers_made(), 1);
    EXPECT_EQ(wv::controller_closes(), 0);
}

}  // namespace
}  // namespace lv::shell
