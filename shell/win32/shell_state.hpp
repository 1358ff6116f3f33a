#pragma once
// What the Win32 front end holds over the shell's core: the windows with their web views, the
// main thread's queue, the tray and the protected storage. Inside the shell only.
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/shell_core.hpp"
#include "shell/win32/secrets.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/window.hpp"

namespace lv::shell {

class ShellState {
public:
    explicit ShellState(ShellCore& core) : core(core) {}

    // Runs the queued jobs; the queue window's procedure calls it.
    void run_queue();
    // Starts making the window's web view; the window is shown once its page can come.
    void start_web_view(ShellWindow& w, const config::WindowConfig& wc);
    // A failure to make a web view stops the shell's loop with the reason.
    void fail_start(std::string why);
    // Runs the messages until every view started has been made or has failed.
    void wait_for_views();

    ShellCore& core;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows;
    std::unique_ptr<Tray> tray;
    std::unique_ptr<SecretStore> secrets;
    DWORD main_thread = 0;
    HWND queue_window = nullptr;  // runs the jobs posted to the main thread
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    int exit_code = 0;
    std::optional<std::string> start_failure;  // why the shell could not start its web view
    int views_coming = 0;         // started and not yet made or failed
    bool making_windows = false;  // the windows and their views are being made, before set-up
};

}  // namespace lv::shell
