// The builder and the shell's start-up, the same for every front end: the guard, the components,
// the toolkit, the windows, set-up, the loop and the end.
#include <atomic>
#include <system_error>

#include "engine/src/sys/process.hpp"
#include "shell/builtin_calls.hpp"
#include "shell/fatal_report.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_script.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {

Builder& Builder::single_instance(SecondInstance callback) {
    second_instance_ = std::move(callback);
    return *this;
}
Builder& Builder::component(std::string name, ComponentInit init) {
    components_.emplace_back(std::move(name), std::move(init));
    return *this;
}
Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}
Builder& Builder::session_end(SessionEnd handler) {
    session_end_ = std::move(handler);
    return *this;
}
Builder& Builder::exit_begun(ExitBegun check) {
    exit_begun_ = std::move(check);
    return *this;
}

std::expected<void, std::string> Builder::run(config::AppConfig config, int argc, char** argv) {
    static std::atomic<bool> running{false};
    if (running.exchange(true)) return std::unexpected(std::string("the shell runs already"));
    // Lives until the process ends: detached threads of the program may reach it to the end.
    auto* s = new ShellCore();
    s->config = std::move(config);
    s->invoke = std::move(invoke_handler_);
    s->second_instance = std::move(second_instance_);
    s->session_end = std::move(session_end_);
    s->exit_begun = std::move(exit_begun_);
    s->frontend = std::make_unique<Frontend>(*s);
    s->app = make_app(*s);
    s->csp = config::csp_text(s->config.csp);
    auto script = page_script_with_calls(kPageScript, page_calls());
    if (!script) return std::unexpected(script.error());
    s->page_script = page_script_with_key(std::move(*script), channel_key());
    s->args = s->frontend->process_args(argc, argv);
    if (auto exe = sys::current_exe()) s->exe_dir = exe->parent_path();
    else s->exe_dir = std::unexpected(exe.error());
    if (auto ok = s->frontend->start(argc, argv); !ok) return ok;

    if (s->second_instance) {
        Handover mine;
        mine.args = s->args;
        std::error_code ec;
        mine.cwd = sys::path_text(std::filesystem::current_path(ec));
        // Each hand-over comes on a thread of the guard's: only a finished one reaches the main thread.
        auto guard = InstanceGuard::acquire(s->config.identifier, mine, [s](Handover h) {
            s->frontend->post([s, h = std::move(h)]() mutable {
                if (s->second_instance) s->second_instance(*s->app, std::move(h.args), std::move(h.cwd));
            });
        });
        if (!guard) return std::unexpected("single-instance: " + guard.error());
        // Another instance runs and has our arguments: end before any window, log or clean-up.
        if (!*guard) sys::end_process(0);
        s->guard = std::move(*guard);
    }

    for (auto& [name, init] : components_) {
        const nlohmann::json section = s->config.plugins.contains(name) ? s->config.plugins[name] : nlohmann::json();
        if (auto ok = init(section, s->managed); !ok) return std::unexpected("component `" + name + "`: " + ok.error());
    }

    if (auto ok = s->frontend->open_toolkit(argc, argv); !ok) return ok;
    if (auto ok = s->frontend->make_windows(); !ok) return ok;

    if (setup_) {
        if (auto ok = setup_(*s->app); !ok) {
            // Told as the start's own failures are, once the clean-up has run: the box's messages
            // would otherwise run the posted show of the window behind it.
            run_cleanup(*s);
            report_fatal("ошибка настройки приложения: " + ok.error());
            end_process(*s, 101);
        }
    }
    auto code = s->frontend->run_loop();
    // A shell that could not start (its web view) leaves nothing behind.
    if (!code) {
        run_cleanup(*s);
        return std::unexpected(code.error());
    }
    end_process(*s, *code);
}

}  // namespace lv::shell
