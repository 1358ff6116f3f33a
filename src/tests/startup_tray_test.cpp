// Start-up's set-up step and the tray, window and second-launch handlers, against a shell double.
#include <gtest/gtest.h>

#include <map>

#include "config/app_config.hpp"
#include "src/main/app_state.hpp"
#include "src/main/exit.hpp"
#include "src/main/startup.hpp"
#include "src/main/tray.hpp"
#include "src/tests/recording_steps.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::app {
namespace {

using namespace fakes;

// The expected journal fixes the order: log target, start line, guard thread, stale-core kill,
// stale-proxy clear, state, tray. Afterwards the data folder exists with its parents, the managed
// state has an empty server list, and exactly one window handler is installed.
TEST(SetupApp, RunsItsStepsInOrderAndHooksTheClose) {
    lv::test::TempDir tmp;
    test::FakeApp app;
    app.exe_dir = tmp / "bin";
    app.data_dir = tmp / "roaming" / "net.lumenvault.vpn";
    ASSERT_TRUE(setup_app(app, recording_steps(app)));
    // The guard window names end in a NUL, so the expected line needs a one-character string
    // holding it.
    const std::string zero(1, '\0');
    std::vector<std::string> expected = {
        "log_target " + (app.data_dir / "app.log").string(),
        "log --- запуск 1.2.1 ---\nядро ищем в " + (app.exe_dir / "core").string(),
        "guard net.lumenvault.vpn-sic" + zero + "|net.lumenvault.vpn-siw" + zero,
        "kill_stale " + (app.exe_dir / "core").string(),
        "unset_stale_proxy " + app.data_dir.string(),
        "make_state",
        "build_tray",
    };
    EXPECT_EQ(app.j.lines, expected);
    EXPECT_TRUE(std::filesystem::is_directory(app.data_dir)) << "the data folder is made with its parents";
    auto state = app.state().get<AppState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->core_dir, app.exe_dir / "core");
    EXPECT_TRUE(state->servers.lock()->empty());
    EXPECT_EQ(app.window->handlers.size(), 1u);
}

TEST(SetupApp, UnknownFoldersFallBackToTheWorkingFolder) {
    test::FakeApp app;  // neither the executable's nor the data folder is known
    ASSERT_TRUE(setup_app(app, recording_steps(app)));
    // With neither folder known, both the log file and the core folder are taken relative to ".".
    EXPECT_EQ(app.j.lines[0], "log_target " + (std::filesystem::path(".") / "app.log").string());
    EXPECT_EQ(app.j.lines[1], "log --- запуск 1.2.1 ---\nядро ищем в " + (std::filesystem::path(".") / "core").string());
}

// A tray that cannot be made ends set-up with the tray's own error text. The state made before it
// stays managed, and no close handler is added. A fake app with an empty icon also makes set-up
// fail.
TEST(SetupApp, TrayFailureEndsSetUpAfterTheStartLineAndState) {
    test::FakeApp app;
    app.tray_error = "the tray cannot be made";
    auto r = setup_app(app, recording_steps(app));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the tray cannot be made");
    EXPECT_TRUE(app.state().get<AppState>()) << "what ran before the tray stays done";
    EXPECT_TRUE(app.window->handlers.empty()) << "no close hook after a failed tray";
    EXPECT_TRUE(app.j.lines[1].starts_with("log --- запуск 1.2.1 ---"));

    test::FakeApp no_icon;
    no_icon.icon.clear();
    EXPECT_FALSE(setup_app(no_icon, recording_steps(no_icon)));
}

// When a state is already managed, the one make_state returns is not kept. The weak pointer has
// expired once setup_app returns, and the first state is still the one found.
TEST(SetupApp, ASecondStateIsReleasedAtOnceAndTheFirstKept) {
    test::FakeApp app;
    auto first = std::make_shared<AppState>(nullptr, "first");
    app.state().manage(first);
    std::weak_ptr<AppState> made;
    ASSERT_TRUE(setup_app(app, recording_steps(app, &made)));
    EXPECT_TRUE(made.expired());
    EXPECT_EQ(app.state().get<AppState>(), first);
}

// With no window there is nothing to hook, and set-up still reports success.
TEST(SetupApp, WithoutAWindowMainNothingIsHookedAndSetUpSucceeds) {
    test::FakeApp app;
    app.window = nullptr;
    EXPECT_TRUE(setup_app(app, recording_steps(app)));
}

// WindowMessages double whose find_window succeeds only on the found_on_-th call and returns
// itself as the handle. It records every call, so the retry loop's count of finds, its sleeps and
// what it allowed can be checked.
class ScriptedWindowMessages : public WindowMessages {
public:
    explicit ScriptedWindowMessages(int found_on) : found_on_(found_on) {}
    void* find_window(const std::u16string& c, const std::u16string& t) override {
        ++finds;
        seen = {c, t};
        return finds == found_on_ ? this : nullptr;
    }
    void allow_copydata(void* w) override { allowed.push_back(w); }
    void sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
    int finds = 0;
    std::pair<std::u16string, std::u16string> seen;
    std::vector<void*> allowed;
    std::vector<std::chrono::milliseconds> sleeps;

private:
    int found_on_;
};

TEST(AllowInstanceMessages, TriesUpToThirtyTimesAHundredMillisecondsApart) {
    auto names = shell::guard_window_names("net.lumenvault.vpn");
    struct Case {
        int found_on, finds, sleeps;
        bool allowed;
    } cases[] = {{1, 1, 0, true}, {3, 3, 2, true}, {30, 30, 29, true}, {31, 30, 30, false}};
    for (const auto& c : cases) {
        ScriptedWindowMessages calls(c.found_on);
        allow_instance_messages(names.class_name, names.title, calls);
        EXPECT_EQ(calls.finds, c.finds) << c.found_on;
        EXPECT_EQ(int(calls.sleeps.size()), c.sleeps) << c.found_on;
        for (auto d : calls.sleeps) EXPECT_EQ(d, std::chrono::milliseconds(100));
        EXPECT_EQ(calls.allowed.size(), c.allowed ? 1u : 0u) << c.found_on;
        if (c.allowed) {
            EXPECT_EQ(calls.allowed[0], &calls);
        }
        // Every try searched with the guard's class name.
        EXPECT_EQ(calls.seen.first, names.class_name);
    }
    // The guard names end in the -sic and -siw suffixes followed by a NUL code unit.
    EXPECT_EQ(names.class_name, std::u16string(u"net.lumenvault.vpn-sic") + u'\0');
    EXPECT_EQ(names.title, std::u16string(u"net.lumenvault.vpn-siw") + u'\0');
}

TEST(TrayStep, FourItemsInOrderAndTheIconFromTheConfiguration) {
    test::FakeApp app;
    ASSERT_TRUE(build_tray(app));
    ASSERT_TRUE(app.tray);
    const auto& t = *app.tray;
    EXPECT_EQ(t.id, "main");
    EXPECT_EQ(t.tooltip, "Lumenvault VPN");
    EXPECT_FALSE(t.menu_on_left_click);
    // 1024 bytes is 16 × 16 pixels × 4 RGBA bytes each.
    EXPECT_EQ(t.rgba.size(), 1024u);
    EXPECT_EQ(std::tie(t.width, t.height), std::make_tuple(16, 16));
    std::vector<std::pair<std::string, std::string>> items;
    for (const auto& i : t.menu) items.emplace_back(i.id, i.label);
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"open", "Открыть"}, {"connect", "Подключиться"}, {"disconnect", "Отключиться"}, {"quit", "Выход"}}));
    ASSERT_TRUE(t.on_menu_event && t.on_icon_event);
}

TEST(TrayMenu, EachItemTakesItsRoad) {
    struct Case {
        const char* id;
        std::vector<std::string> journal;
    } cases[] = {
        {"open", {"window.show", "window.unminimize", "window.set_focus"}},
        {"connect", {"emit tray \"connect\""}},
        {"disconnect", {"emit tray \"disconnect\""}},
        {"Open", {}},
        {"open ", {}},
        {"", {}},
        {"quitx", {}},
    };
    for (const auto& c : cases) {
        test::FakeApp app;
        on_tray_menu_event(app, c.id);
        EXPECT_EQ(app.j.lines, c.journal) << "'" << c.id << "'";
    }
}

TEST(TrayIcon, OnlyALeftSingleClickShowsTheWindow) {
    using K = shell::TrayIconEvent::Kind;
    using B = shell::MouseButton;
    using S = shell::MouseButtonState;
    struct Case {
        K kind;
        B button;
        S state;
        bool shows;
    } cases[] = {
        {K::Click, B::Left, S::Down, true},     {K::Click, B::Left, S::Up, true},
        {K::Click, B::Right, S::Up, false},     {K::Click, B::Middle, S::Down, false},
        {K::DoubleClick, B::Left, S::Up, false}, {K::Enter, B::Left, S::Up, false},
        {K::Move, B::Left, S::Up, false},       {K::Leave, B::Left, S::Up, false},
    };
    for (const auto& c : cases) {
        test::FakeApp app;
        shell::TrayIconEvent e;
        e.kind = c.kind;
        e.button = c.button;
        e.state = c.state;
        e.id = "main";
        on_tray_icon_event(app, e);
        EXPECT_EQ(!app.j.lines.empty(), c.shows) << int(c.kind) << " " << int(c.button);
    }
}

TEST(ShowMainWindow, EveryRequestIsMadeEvenAfterAFailureAndAMissingWindowIsQuiet) {
    test::FakeApp app;
    // With every window call failing, all three requests are still made in order. With no window,
    // both show_main_window and on_second_instance stay silent. A second instance with any
    // arguments and folder shows the window in three calls.
    app.window->failing = true;
    show_main_window(app);
    EXPECT_EQ(app.j.lines, (std::vector<std::string>{"window.show", "window.unminimize", "window.set_focus"}));
    test::FakeApp none;
    none.window = nullptr;
    show_main_window(none);
    on_second_instance(none, {"prog", "--x"}, "/");
    EXPECT_TRUE(none.j.lines.empty());
    test::FakeApp second;
    on_second_instance(second, {"prog", "--anything"}, "/elsewhere");
    EXPECT_EQ(second.j.lines.size(), 3u);
}

TEST(MainWindowClose, CancelledWhileNotExitingLetThroughOnceExiting) {
    test::FakeApp app;
    ASSERT_TRUE(setup_app(app, recording_steps(app)));
    app.j.lines.clear();
    // EXITING is a process-wide flag. The test sets it explicitly and puts it back to false at the
    // end, so other tests start from false.
    EXITING.store(false);
    // A true return means the close was cancelled: the window is shown and close-requested is
    // emitted with a null payload.
    EXPECT_TRUE(app.window->request_close());
    EXPECT_EQ(app.j.lines, (std::vector<std::string>{"window.show", "window.unminimize", "window.set_focus",
                                                     "emit close-requested null"}));
    // A second close while the exit dialog is open asks again.
    EXPECT_TRUE(app.window->request_close());
    // Eight lines: the same four again, one set per close request.
    EXPECT_EQ(app.j.lines.size(), 8u);
    // Other events change nothing.
    shell::WindowEvent focus;
    focus.kind = shell::WindowEvent::Kind::Focused;
    for (auto& h : app.window->handlers) h(focus);
    EXPECT_EQ(app.j.lines.size(), 8u);

    app.j.lines.clear();
    EXITING.store(true);
    // Once exiting, the handler lets the close through and neither shows the window nor emits
    // anything.
    EXPECT_FALSE(app.window->request_close());
    EXPECT_TRUE(app.j.lines.empty());
    EXITING.store(false);
}

}  // namespace
}  // namespace lv::app
