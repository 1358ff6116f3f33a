#pragma once
// What the Win32 front end holds over the shell's core: the windows with their web views, the
// main thread's queue, the tray and the protected storage. Inside the shell only.
#include <windows.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell_core.hpp"
#include "shell/win32/secrets.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/webview.hpp"
#include "shell/win32/window.hpp"

namespace lv::shell {

// How long the start waits for its web views. A runtime that never answers would leave the program
// hidden, with no tray icon, holding the single-instance lock: neither started again nor quit. A
// first start on a slow disk, with the runtime's profile made and scanned, takes tens of seconds;
// one that has not answered in a minute will not.
inline constexpr std::chrono::milliseconds kViewStartWait{60'000};
// Why the start stops then. Shown as it stands.
inline constexpr std::string_view kViewStartTimedOut =
    "среда выполнения WebView2 (WebView2 Runtime) не ответила за минуту, и программа не может открыть своё "
    "окно. Перезагрузите компьютер и запустите программу снова; если это повторится, переустановите "
    "WebView2 Runtime с сайта Microsoft.";

class ShellState {
public:
    explicit ShellState(ShellCore& core) : core(core) {}

    // Runs the queued jobs; the queue window's procedure calls it.
    void run_queue();
    // Starts making the window's web view; the window is shown once its page can come.
    void start_web_view(ShellWindow& w, const config::WindowConfig& wc);
    // A failure to make a web view stops the shell's loop with the reason.
    void fail_start(std::string why);
    // Runs the messages until every view started has been made or has failed; false when
    // view_wait passed first.
    bool wait_for_views();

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
    bool start_given_up = false;  // the wait passed its bound: a view that comes after it goes at once
    std::chrono::milliseconds view_wait = kViewStartWait;
    CreateWebViewEnvironment environment_entry = nullptr;  // for tests: used instead of the loader's
};

}  // namespace lv::shell
