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

#include "shell/gtk/secrets.hpp"
#include "shell/gtk/tray_indicator.hpp"
#include "shell/gtk/window.hpp"
#include "shell/instance_guard.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {

struct ShellState : ShellCore {
    std::unique_ptr<InstanceGuard> guard;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows;
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::string exe_error;
    std::filesystem::path exe_dir;
    std::unique_ptr<TrayIndicator> tray;
    std::unique_ptr<SecretStore> secrets;
    int exit_code = 0;
    GThread* main_thread = nullptr;
    std::atomic<bool> cleaned{false};
};

// Set once by Builder::run and never freed: detached threads of the program may reach it to the end.
extern ShellState* g_shell;

// Runs the job on the main thread, from any thread.
void post_main(std::function<void()> job);

}  // namespace lv::shell
