#pragma once
// The desktop shell: builds the application from its components and runs it, over the front end the
// build chooses (GTK 3 and WebKitGTK in gtk/, Win32 and WebView2 in win32/, one core beneath). No
// toolkit type shows here, so the program's start-up code stays free of it.
#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"

namespace lv::shell {

// A component's start: it reads its section of the configuration (null when absent) and keeps
// what it needs as managed state. An error stops the start.
using ComponentInit = std::function<std::expected<void, std::string>(const nlohmann::json& section, ManagedState&)>;
using SetupStep = std::function<std::expected<void, std::string>(App&)>;
using SecondInstance = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
// The user's session ends (log-off, restart, shut-down; on Linux also a SIGTERM, SIGHUP or SIGINT):
// runs on the main thread, once per notice, and begins the program's way out. The shell then keeps
// running until that way out ends it, as long as the system lets it.
using SessionEnd = std::function<void(App&)>;
// Whether the program's way out has begun (any thread): a page lost from then on is not brought back.
using ExitBegun = std::function<bool()>;

class Builder {
public:
    Builder& single_instance(SecondInstance callback);
    Builder& component(std::string name, ComponentInit init);
    Builder& setup(SetupStep step);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& session_end(SessionEnd handler);
    Builder& exit_begun(ExitBegun check);

    // Runs the shell on this thread. It returns only with the error that kept it from starting;
    // once running, the process ends from within (App::exit). A second launch ends here with code 0.
    std::expected<void, std::string> run(config::AppConfig config, int argc, char** argv);

private:
    SecondInstance second_instance_;
    std::vector<std::pair<std::string, ComponentInit>> components_;
    SetupStep setup_;
    InvokeHandler invoke_handler_;
    SessionEnd session_end_;
    ExitBegun exit_begun_;
};

}  // namespace lv::shell
