#pragma once
// What the running shell holds whatever its front end: the configuration, the back end's handlers,
// the managed state, the page's policy and script, the guard and the front end itself. Inside the
// shell only: the program's code sees the shell through shell/api.hpp and shell/desktop.hpp.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"
#include "shell/desktop.hpp"
#include "shell/frontend.hpp"
#include "shell/instance_guard.hpp"

namespace lv::shell {

struct ShellCore {
    config::AppConfig config;
    InvokeHandler invoke;
    SecondInstance second_instance;
    SessionEnd session_end;  // none: the session's end is left to the system
    ExitBegun exit_begun;    // none: only the shell's own exit counts
    std::unique_ptr<Frontend> frontend;
    std::unique_ptr<App> app;
    std::unique_ptr<InstanceGuard> guard;
    ManagedState managed;
    std::string csp;
    std::string page_script;  // the global script interface, with the table's calls and the channel's key
    std::vector<std::string> args;
    std::expected<std::filesystem::path, std::string> exe_dir = std::unexpected(std::string("no executable path"));
    std::atomic<bool> exit_asked{false};  // App::exit was called
    std::atomic<bool> cleaned{false};
};

// The application handle over the core.
std::unique_ptr<App> make_app(ShellCore& core);

// Whether the way out has begun: the program's own flag, the shell's exit or its clean-up.
bool exit_has_begun(const ShellCore& core);

// The shell's clean-up before the process ends: the guard goes (a new launch starts at once), then
// the front end's part. Once, on the main thread.
void run_cleanup(ShellCore& core);

// The clean-up, then the process ends with the code.
[[noreturn]] void end_process(ShellCore& core, int code);

}  // namespace lv::shell
