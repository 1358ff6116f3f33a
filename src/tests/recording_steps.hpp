/*
 * Builds a SetupSteps whose callbacks each add one journal line to the fake app, so tests can
 * compare the order and arguments of set-up's calls. Only make_state and build_tray do real work.
 * The optional weak pointer lets a test see whether the state made here outlived set-up.
 */
#pragma once
// Set-up's steps for start-up's tests, recorded in the shell double's journal in order.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/api.hpp"
#include "src/main/app_state.hpp"
#include "src/main/startup.hpp"
#include "src/main/tray.hpp"
#include "tests/support/fake_app.hpp"

namespace lv::app::fakes {

// Narrows each UTF-16 code unit to one char. The guard names compared here are ASCII with a
// trailing NUL, and that NUL passes through as a '\0' char.
inline std::string names_text(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline SetupSteps recording_steps(lv::test::FakeApp& app, std::weak_ptr<AppState>* made = nullptr) {
    SetupSteps s;
    s.set_log_target = [&app](std::filesystem::path p) { app.j.add("log_target " + p.string()); };
    s.log_line = [&app](std::string_view t) { app.j.add("log " + std::string(t)); };
    s.start_guard_thread = [&app](shell::GuardWindowNames n) {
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

}  // namespace lv::app::fakes
