#pragma once
// What the running Win32 front end holds, in one place, and the hand-off to its main thread. Inside
// the shell only: the program's code sees the shell through shell/api.hpp and shell/desktop.hpp.
#include <windows.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/guard_window.hpp"
#include "shell/shell_core.hpp"
#include "shell/win32/secrets_win32.hpp"
#include "shell/win32/tray_win32.hpp"
#include "shell/win32/webview_win32.hpp"
#include "shell/win32/window_win32.hpp"

namespace lv::shell {

// A window of the shell: the frameless window and the page's web view in it.
class ShellWindow {
public:
    std::shared_ptr<Win32Window> window;
    std::unique_ptr<WebView> view;  // none until the web view has been made
};

struct Win32Shell : ShellCore {
    std::unique_ptr<GuardWindow> guard;
    std::map<std::string, std::unique_ptr<ShellWindow>> windows;
    std::unique_ptr<Win32Tray> tray;
    std::unique_ptr<SecretStore> secrets;
    std::filesystem::path exe_dir;
    DWORD main_thread = 0;
    HWND queue_window = nullptr;  // runs the jobs posted to the main thread
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    int exit_code = 0;
    std::optional<std::string> start_failure;  // why the shell could not start its web view
    std::atomic<bool> cleaned{false};
};

// Set once by Builder::run and never freed: detached threads of the program may reach it to the end.
extern Win32Shell* g_shell;

// Runs the job on the main thread, from any thread.
void post_main(std::function<void()> job);

}  // namespace lv::shell
