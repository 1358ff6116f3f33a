#include "src/main/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "config/app_config.hpp"
#include "engine/src/engine.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sys/private_files.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"
#include "src/main/app_state.hpp"
#include "src/main/tray.hpp"

namespace lv::app {

std::string start_line(const std::filesystem::path& core_dir) {
    return std::string(kStartLineHead) + std::string(config::kVersion) + std::string(kStartLineTail) + "\n" +
           std::string(kCoreLookup) + sys::path_text(core_dir);
}

void allow_instance_messages(const std::u16string& class_name, const std::u16string& title, WindowMessages& calls) {
    for (int attempt = 0; attempt < kGuardWindowTries; ++attempt) {
        if (void* window = calls.find_window(class_name, title)) {
            calls.allow_copydata(window);
            return;
        }
        calls.sleep(kGuardWindowPause);
    }
}

SetupSteps real_setup_steps() {
    SetupSteps s;
    s.set_log_target = [](std::filesystem::path p) { sys::set_log_target(std::move(p)); };
    s.log_line = [](std::string_view text) { sys::log_line(text); };
    s.start_guard_thread = [](shell::GuardWindowNames names) {
        // Detached: set-up neither waits for it nor keeps it. One that cannot start is a fatal stop.
        try {
            std::thread([names = std::move(names)] { allow_instance_messages(names.class_name, names.title); })
                .detach();
        } catch (const std::system_error& e) {
            std::fprintf(stderr, "не удалось запустить поток окна единственного экземпляра: %s\n", e.what());
            std::fflush(stderr);
            sys::end_process(101);
        }
    };
    s.kill_stale = [](const std::filesystem::path& core) { engine::kill_stale(core); };
    s.unset_stale_proxy = [](const std::filesystem::path& data) { engine::unset_stale_proxy(data); };
    s.make_state = [](const std::filesystem::path& core, const std::filesystem::path& data) {
        return std::make_shared<AppState>(engine::make_engine(core, data), core);
    };
    s.build_tray = [](shell::App& app) { return build_tray(app); };
    return s;
}

std::expected<void, std::string> setup_app(shell::App& app, const SetupSteps& steps) {
    auto exe_dir = app.executable_dir();
    std::filesystem::path core_dir = (exe_dir ? *exe_dir : std::filesystem::path(".")) / "core";

    auto data = app.app_data_dir();
    std::filesystem::path data_dir = data ? *data : std::filesystem::path(".");
    // The user's alone: the core's configuration in it holds the server's password.
    (void)sys::create_private_dirs(data_dir);

    steps.set_log_target(data_dir / "app.log");
    steps.log_line(start_line(core_dir));

    steps.start_guard_thread(shell::guard_window_names(app.identifier()));

    // Before any Engine exists: what an earlier run left behind.
    steps.kill_stale(core_dir);
    // With the core stopped, a system proxy still naming it would leave every browser without internet.
    steps.unset_stale_proxy(data_dir);

    // A value already stored would win; this one is then released at once (its Engine with it).
    app.state().manage(steps.make_state(core_dir, data_dir));

    if (auto tray = steps.build_tray(app); !tray) return tray;

    if (auto window = app.get_window("main")) {
        std::weak_ptr<shell::Window> own = window;
        window->on_window_event([own, &app](const shell::WindowEvent& event) {
            if (auto w = own.lock()) on_main_window_event(*w, app, event);
        });
    }
    return {};
}

std::expected<void, std::string> setup_app(shell::App& app) { return setup_app(app, real_setup_steps()); }

}  // namespace lv::app
