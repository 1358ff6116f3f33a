#pragma once
// What the running shell holds, in one place, and the hand-off to its main thread. Inside the shell
// only: the program's code sees the shell through shell/api.hpp and shell/desktop.hpp.
#include <webkit2/webkit2.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"
#include "shell/desktop.hpp"
#include "shell/instance_guard.hpp"
#include "shell/secrets.hpp"
#include "shell/tray_indicator.hpp"
#include "shell/window.hpp"

namespace lv::shell {

struct ShellState {
    config::AppConfig config;
    InvokeHandler invoke;
    SecondInstance second_instance;
    std::unique_ptr<InstanceGuard> guard;
    std::unique_ptr<App> app;
    ManagedState managed;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows;
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::string csp;
    std::string page_script;  // the global script interface, with the table's calls written in
    std::string exe_error;
    std::filesystem::path exe_dir;
    std::unique_ptr<TrayIndicator> tray;
    std::unique_ptr<SecretStore> secrets;
    int exit_code = 0;
    std::vector<std::string> args;
    GThread* main_thread = nullptr;
    std::atomic<bool> cleaned{false};
};

// Set once by Builder::run and never freed: detached threads of the program may reach it to the end.
extern ShellState* g_shell;

// Runs the job on the main thread, from any thread.
void post_main(std::function<void()> job);

}  // namespace lv::shell
