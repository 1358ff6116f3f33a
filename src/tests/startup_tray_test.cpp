// Start-up's set-up step and the tray, window and second-launch handlers, against a shell double.
#include <gtest/gtest.h>

#include <map>

#include "config/app_config.hpp"
#include "src/main/app_state.hpp"
#include "src/main/exit.hpp"
#include "src/main/startup.hpp"
#include "src/main/tray.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::app {
namespace {

struct Journal {
    std::vector<std::string> lines;
    void add(std::string s) { lines.push_back(std::move(s)); }
};

class FakeWindow : public shell::Window {
public:
    explicit FakeWindow(Journal& j) : j_(j) {}
    std::string label() const override { return "main"; }
    std::expected<void, std::string> show() override { return step("show"); }
    std::expected<void, std::string> unminimize() override { return step("unminimize"); }
    std::expected<void, std::string> set_focus() override { return step("set_focus"); }
    void on_window_event(std::function<void(const shell::WindowEvent&)> h) override { handlers.push_back(std::move(h)); }

    // Delivers a close request; answers whether a handler cancelled it.
    bool request_close() {
        bool prevented = false;
        shell::WindowEvent e;
        e.kind = shell::WindowEvent::Kind::CloseRequested;
        e.prevent_close = [&] { prevented = true; };
        for (auto& h : handlers) h(e);
        return prevented;
    }
    std::vector<std::function<void(const shell::WindowEvent&)>> handlers;
    bool failing = false;

private:
    std::expected<void, std::string> step(const char* what) {
        j_.add(std::string("window.") + what);
        if (failing) return std::unexpected(std::string("refused"));
        return {};
    }
    Journal& j_;
};

class FakeShell : public shell::App {
public:
    void emit_all(std::string_view event, std::string payload) override {
        j.add("emit " + std::string(event) + " " + payload);
    }
    void exit(int code) override { j.add("exit " + std::to_string(code)); }
    void cleanup_before_exit() override { j.add("cleanup"); }
    std::vector<std::string> process_args() override { return {}; }
    shell::ManagedState& state() override { return managed; }
    std::string identifier() const override { return "net.lumenvault.vpn"; }
    std::expected<std::filesystem::path, std::string> executable_dir() const override {
        if (exe_dir.empty()) return std::unexpected(std::string("unknown"));
        return exe_dir;
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        if (data_dir.empty()) return std::unexpected(std::string("unknown"));
        return data_dir;
    }
    std::vector<unsigned char> default_window_icon() const override { return icon; }
    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        return label == "main" ? window : nullptr;
    }
    std::expected<void, std::string> build_tray(shell::TrayIconSpec spec) override {
        j.add("build_tray");
        tray = std::move(spec);
        if (!tray_error.empty()) return std::unexpected(tray_error);
        return {};
    }

    Journal j;
    shell::ManagedState managed;
    std::filesystem::path exe_dir, data_dir;
    std::vector<unsigned char> icon = std::vector<unsigned char>(1024, 255);
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(j);
    std::optional<shell::TrayIconSpec> tray;
    std::string tray_error;
};

std::string names_text(const std::u16string& s) { return std::string(s.begin(), s.end()); }

SetupSteps recording_steps(FakeShell& app, std::weak_ptr<AppState>* made = nullptr) {
    SetupSteps s;
    s.set_log_target = [&app](std::filesystem::path p) { app.j.add("log_target " + p.string()); };
    s.log_line = [&app](std::string_view t) { app.j.add("log " + std::string(t)); };
    s.start_guard_thread = [&app](GuardWindowNames n) {
        app.j.add("guard " + names_text(n.class_name) + "|" + names_text(n.title));
    };
    s.kill_stale = [&app](const std::filesystem::path& core) { app.j.add("kill_stale " + core.string()); };
    s.unset_stale_proxy = [&app](const std::filesystem::path& data) { app.j.add("unset_stale_proxy " + data.string()); };
    s.make_state = [&app, made](const std::filesystem::path& core, const std::filesystem::path&) {
        app.j.add("make_state");
        auto state = std::make_shared<AppState>(nullptr, core);
        if (made) *made = state;
        return state;
    };
    s.build_tray = [](shell::App& a) { return build_tray(a); };
    return s;
}

TEST(SetupApp, RunsItsStepsInOrderAndHooksTheClose) {
    lv::test::TempDir tmp;
    FakeShell app;
    app.exe_dir = tmp / "bin";
    app.data_dir = tmp / "roaming" / "net.lumenvault.vpn";
    ASSERT_TRUE(setup_app(app, recording_steps(app)));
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
    auto state = app.managed.get<AppState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->core_dir, app.exe_dir / "core");
    EXPECT_TRUE(state->servers.lock()->empty());
    EXPECT_EQ(app.window->handlers.size(), 1u);
}

TEST(SetupApp, UnknownFoldersFallBackToTheWorkingFolder) {
    FakeShell app;  // neither the executable's nor the data folder is known
    ASSERT_TRUE(setup_app(app, recording_steps(app)));
    EXPECT_EQ(app.j.lines[0], "log_target " + (std::filesystem::path(".") / "app.log").string());
    EXPECT_EQ(app.j.lines[1], "log --- запуск 1.2.1 ---\nядро ищем в " + (std::filesystem::path(".") / "core").string());
}

TEST(SetupApp, TrayFailureEndsSetUpAfterTheStartLineAndState) {
    FakeShell app;
    app.tray_error = "the tray cannot be made";
    auto r = setup_app(app, recording_steps(app));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the tray cannot be made");
    EXPECT_TRUE(app.managed.get<AppState>()) << "what ran before the tray stays done";
    EXPECT_TRUE(app.window->handlers.empty()) << "no close hook after a failed tray";
    EXPECT_TRUE(app.j.lines[1].starts_with("log --- запуск 1.2.1 ---"));

    FakeShell no_icon;
    no_icon.icon.clear();
    EXPECT_FALSE(setup_app(no_icon, recording_steps(no_icon)));
}

TEST(SetupApp, StartLineNamesTheCoreFolderAndReplacesBytesWithoutText) {
    EXPECT_EQ(start_line("/opt/Lumenvault VPN/core"), "--- запуск 1.2.1 ---\nядро ищем в /opt/Lumenvault VPN/core");
    EXPECT_EQ(start_line("/opt/\xff\xfeq/core"), "--- запуск 1.2.1 ---\nядро ищем в /opt/\xEF\xBF\xBD\xEF\xBF\xBDq/core");
    // The version is the configuration's own, not a copy of it.
    EXPECT_EQ(start_line("/c"), "--- запуск " + std::string(config::kVersion) + " ---\nядро ищем в /c");
}

TEST(SetupApp, ASecondStateIsReleasedAtOnceAndTheFirstKept) {
    FakeShell app;
    auto first = std::make_shared<AppState>(nullptr, "first");
    app.managed.manage(first);
    std::weak_ptr<AppState> made;
    ASSERT_TRUE(setup_app(app, recording_steps(app, &made)));
    EXPECT_TRUE(made.expired());
    EXPECT_EQ(app.managed.get<AppState>(), first);
}

TEST(SetupApp, WithoutAWindowMainNothingIsHookedAndSetUpSucceeds) {
    FakeShell app;
    app.window = nullptr;
    EXPECT_TRUE(setup_app(app, recording_steps(app)));
}

// A run that ended while connected left the system proxy naming its core; set-up, with the real
// steps and the reg stand-in, switches it off and leaves a proxy of another program alone.
TEST(SetupApp, SwitchesOffTheSystemProxyALostRunLeftBehind) {
    struct Case { std::string server; int enable_after; };
    const Case cases[] = {{"127.0.0.1:10809", 0}, {"127.0.0.1:3128", 1}, {"192.168.1.10:10809", 1}};
    for (const auto& c : cases) {
        winsim::TestState winsim_state;
        lv::test::TempDir tmp;
        winsim::set_reg_value(winsim_state.path(), "ProxyEnable", {"REG_DWORD", 1});
        winsim::set_reg_value(winsim_state.path(), "ProxyServer", {"REG_SZ", c.server});
        int enable_after_setup = -1;
        {
            FakeShell app;
            app.exe_dir = tmp / "bin";
            app.data_dir = tmp / "data";
            ASSERT_TRUE(setup_app(app, real_setup_steps()));
            enable_after_setup = winsim::reg_value(winsim_state.path(), "ProxyEnable")->data.get<int>();
        }
        EXPECT_EQ(enable_after_setup, c.enable_after) << c.server;
        EXPECT_EQ(winsim::reg_value(winsim_state.path(), "ProxyServer"), (winsim::RegValue{"REG_SZ", c.server}));
    }
}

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
    auto names = guard_window_names("net.lumenvault.vpn");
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
        EXPECT_EQ(calls.seen.first, names.class_name);
    }
    EXPECT_EQ(names.class_name, std::u16string(u"net.lumenvault.vpn-sic") + u'\0');
    EXPECT_EQ(names.title, std::u16string(u"net.lumenvault.vpn-siw") + u'\0');
}

TEST(TrayStep, FourItemsInOrderAndTheIconFromTheConfiguration) {
    FakeShell app;
    ASSERT_TRUE(build_tray(app));
    ASSERT_TRUE(app.tray);
    const auto& t = *app.tray;
    EXPECT_EQ(t.id, "main");
    EXPECT_EQ(t.tooltip, "Lumenvault VPN");
    EXPECT_FALSE(t.menu_on_left_click);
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
        FakeShell app;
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
        FakeShell app;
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
    FakeShell app;
    app.window->failing = true;
    show_main_window(app);
    EXPECT_EQ(app.j.lines, (std::vector<std::string>{"window.show", "window.unminimize", "window.set_focus"}));
    FakeShell none;
    none.window = nullptr;
    show_main_window(none);
    on_second_instance(none, {"prog", "--x"}, "/");
    EXPECT_TRUE(none.j.lines.empty());
    FakeShell second;
    on_second_instance(second, {"prog", "--anything"}, "/elsewhere");
    EXPECT_EQ(second.j.lines.size(), 3u);
}

TEST(MainWindowClose, CancelledWhileNotExitingLetThroughOnceExiting) {
    FakeShell app;
    ASSERT_TRUE(setup_app(app, recording_steps(app)));
    app.j.lines.clear();
    EXITING.store(false);
    EXPECT_TRUE(app.window->request_close());
    EXPECT_EQ(app.j.lines, (std::vector<std::string>{"window.show", "window.unminimize", "window.set_focus",
                                                     "emit close-requested null"}));
    // A second close while the exit dialog is open asks again.
    EXPECT_TRUE(app.window->request_close());
    EXPECT_EQ(app.j.lines.size(), 8u);
    // Other events change nothing.
    shell::WindowEvent focus;
    focus.kind = shell::WindowEvent::Kind::Focused;
    for (auto& h : app.window->handlers) h(focus);
    EXPECT_EQ(app.j.lines.size(), 8u);

    app.j.lines.clear();
    EXITING.store(true);
    EXPECT_FALSE(app.window->request_close());
    EXPECT_TRUE(app.j.lines.empty());
    EXITING.store(false);
}

}  // namespace
}  // namespace lv::app
