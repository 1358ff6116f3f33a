#pragma once
// What the shell's core asks of a front end: the main thread and its loop, the windows with their
// pages' views, the tray and the protected storage. Each front end (gtk/, win32/) implements it with
// its toolkit's calls only; start-up, the application handle and its clean-up are the core's
// (builder.cpp, app.cpp), so the back end does not know which front end runs it.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/api.hpp"
#include "shell/secret_storage.hpp"

namespace lv::shell {

struct ShellCore;

class Frontend {
public:
    virtual ~Frontend() = default;

    // Runs the job on the main thread, from any thread; the order of posting is kept.
    virtual void post(std::function<void()> job) = 0;
    virtual bool on_main_thread() const = 0;

    // The process's command-line arguments as the system has them, the program's own path first.
    virtual std::vector<std::string> process_args(int argc, char** argv) const = 0;
    // The current user's data folder for the program named by the identifier.
    virtual std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) const = 0;

    // Before the guard: what posting to the main thread needs; no window yet.
    virtual std::expected<void, std::string> start(int argc, char** argv) = 0;
    // After the components: the toolkit itself (the display, the web views' context, the storage).
    virtual std::expected<void, std::string> open_toolkit(int argc, char** argv) = 0;
    // Each configured window with its page's view.
    virtual std::expected<void, std::string> make_windows() = 0;
    // Runs the main loop to its end: the exit code, or why the shell could not start after all.
    virtual std::expected<int, std::string> run_loop() = 0;
    // Ends the loop with the code. Main thread.
    virtual void quit_loop(int code) = 0;

    // Runs the script in the page of every window that shows the page's origin. Main thread.
    virtual void run_in_pages(const std::string& script) = 0;
    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    // Creates the menu items, the menu and the tray icon, in that order; the first failure is answered.
    virtual std::expected<void, std::string> build_tray(App& app, TrayIcon icon) = 0;
    // The front end's part of the clean-up: the tray icon leaves, the windows are hidden and their
    // views released. Main thread, once.
    virtual void cleanup() = 0;
    virtual SecretStorage& secrets() = 0;
};

// The build's front end over the core's state, which outlives it.
std::unique_ptr<Frontend> make_frontend(ShellCore& core);

}  // namespace lv::shell
