/*
 * Test doubles for the shell's app and window interfaces that write each call they receive as a
 * text line into one shared Journal, so a test can compare the order of set-up steps with an
 * expected list. FakeShell owns the Journal and a FakeWindow that writes into it, and hands that
 * window out for the label "main" alone. Public fields let a test choose failures: an empty
 * exe_dir or data_dir makes that path getter fail, a non-empty tray_error makes build_tray fail,
 * and failing makes every window step fail. recording_steps wires SetupSteps callbacks to journal
 * lines in the same way.
 */
#pragma once
// A shell double for start-up's tests: it records what set-up asks of it, in order.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/api.hpp"
#include "src/main/app_state.hpp"
#include "src/main/startup.hpp"
#include "src/main/tray.hpp"

namespace lv::app::fakes {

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
        // Captures prevented by reference, so any handler that calls prevent_close during this
        // loop sets the local flag that is returned.
        e.prevent_close = [&] { prevented = true; };
        for (auto& h : handlers) h(e);
        return prevented;
    }
    std::vector<std::function<void(const shell::WindowEvent&)>> handlers;
    bool failing = false;

private:
    // The line is written before failing is checked, so a refused step still shows in the journal.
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
        // Any other label gets null, as if no such window existed.
        return label == "main" ? window : nullptr;
    }
    std::expected<void, std::string> build_tray(shell::TrayIconSpec spec) override {
        j.add("build_tray");
        // The spec is kept even when tray_error makes the call fail, so a test can still inspect
        // what was asked for.
        tray = std::move(spec);
        if (!tray_error.empty()) return std::unexpected(tray_error);
        return {};
    }

    // Declared before window, whose initialiser takes a reference to it; members are built in
    // declaration order, so this order keeps j built first.
    Journal j;
    shell::ManagedState managed;
    std::filesystem::path exe_dir, data_dir;
    // The default icon is 1024 bytes, each 255, so default_window_icon returns non-empty data.
    std::vector<unsigned char> icon = std::vector<unsigned char>(1024, 255);
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>(j);
    std::optional<shell::TrayIconSpec> tray;
    std::string tray_error;
};

// Turns each UTF-16 unit into one char, so ASCII names read plainly in journal lines while other
// units do not come through intact.
inline std::string names_text(const std::u16string& s) { return std::string(s.begin(), s.end()); }

// Every callback captures app by reference, so app must outlive the returned steps.
inline SetupSteps recording_steps(FakeShell& app, std::weak_ptr<AppState>* made = nullptr) {
    SetupSteps s;
    s.set_log_target = [&app](std::filesystem::path p) { app.j.add("log_target " + p.string()); };
    s.log_line = [&app](std::string_view t) { app.j.add("log " + std::string(t)); };
    s.start_guard_thread = [&app](GuardWindowNames n) {
        app.j.add("guard " + names_text(n.class_name) + "|" + names_text(n.title));
    };
    s.kill_stale = [&app](const std::filesystem::path& core) { app.j.add("kill_stale " + core.string()); };
    s.unset_stale_proxy = [&app](const std::filesystem::path& data) { app.j.add("unset_stale_proxy " + data.string()); };
    // When made is given, it receives a weak pointer to the state built here, so a test can reach
    // it later without keeping it alive; the data path argument is ignored.
    s.make_state = [&app, made](const std::filesystem::path& core, const std::filesystem::path&) {
        app.j.add("make_state");
        auto state = std::make_shared<AppState>(nullptr, core);
        if (made) *made = state;
        return state;
    };
    // The tray step writes no line here: it calls the program's own build_tray with the app it is
    // given.
    s.build_tray = [](shell::App& a) { return build_tray(a); };
    return s;
}

}  // namespace lv::app::fakes
