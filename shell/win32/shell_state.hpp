#pragma once
// What the Win32 front end holds over the shell's core: the windows with their web views, the
// main thread's queue, the tray and the protected storage, and the front end's calls the core
// makes. Inside the shell only.
#include <windows.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "shell/frontend.hpp"
#include "shell/shell_core.hpp"
#include "shell/win32/secrets_win32.hpp"
#include "shell/win32/tray_win32.hpp"
#include "shell/win32/webview_win32.hpp"
#include "shell/win32/window_win32.hpp"

namespace lv::shell {

// A window of the shell with its page's view.
class ShellWindow {
public:
    std::shared_ptr<Win32Window> window;
    std::unique_ptr<WebView> view;  // none until the web view has been made
};

class ShellState : public Frontend {
public:
    explicit ShellState(ShellCore& core) : core(core) {}

    void post(std::function<void()> job) override;
    bool on_main_thread() const override { return ::GetCurrentThreadId() == main_thread_; }
    std::vector<std::string> process_args(int argc, char** argv) const override;
    std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) const override;
    std::expected<void, std::string> start(int argc, char** argv) override;
    std::expected<void, std::string> open_toolkit(int argc, char** argv) override;
    std::expected<void, std::string> make_windows() override;
    std::expected<int, std::string> run_loop() override;
    void quit_loop(int code) override;
    void run_in_pages(const std::string& script) override;
    std::shared_ptr<Window> get_window(std::string_view label) override;
    std::expected<void, std::string> build_tray(App& app, TrayIcon icon) override;
    void cleanup() override;
    SecretStorage& secrets() override { return *secrets_; }

    // Runs the queued jobs; the queue window's procedure calls it.
    void run_queue();

    ShellCore& core;

private:
    void start_web_view(ShellWindow& w, const config::WindowConfig& wc);
    void fail_start(std::string why);

    std::map<std::string, std::unique_ptr<ShellWindow>> windows_;
    std::unique_ptr<Win32Tray> tray_;
    std::unique_ptr<SecretStore> secrets_;
    DWORD main_thread_ = 0;
    HWND queue_window_ = nullptr;  // runs the jobs posted to the main thread
    std::mutex queue_mutex_;
    std::deque<std::function<void()>> queue_;
    int exit_code_ = 0;
    std::optional<std::string> start_failure_;  // why the shell could not start its web view
};

}  // namespace lv::shell
