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
class ShellState;  // the front end's own toolkit state, in gtk/ or win32/

// Declared once here and defined by the front end the build links, as the built-in calls' window
// handlers are: a front end that lacks a call does not link.
class Frontend {
public:
    explicit Frontend(ShellCore& core);  // the core outlives it
    ~Frontend();
    Frontend(const Frontend&) = delete;
    Frontend& operator=(const Frontend&) = delete;

    // Runs the job on the main thread, from any thread; the order of posting is kept.
    void post(std::function<void()> job);
    bool on_main_thread() const;

    // The process's command-line arguments as the system has them, the program's own path first.
    std::vector<std::string> process_args(int argc, char** argv) const;
    // The current user's data folder for the program named by the identifier.
    std::expected<std::filesystem::path, std::string> app_data_dir(std::string_view identifier) const;

    // Before the guard: what posting to the main thread needs; no window yet.
    std::expected<void, std::string> start(int argc, char** argv);
    // After the components: the toolkit itself (the display, the web views' context, the storage).
    std::expected<void, std::string> open_toolkit(int argc, char** argv);
    // Each configured window with its page's view.
    std::expected<void, std::string> make_windows();
    // Runs the main loop to its end: the exit code, or why the shell could not start after all.
    std::expected<int, std::string> run_loop();
    // Ends the loop with the code. Main thread.
    void quit_loop(int code);

    // Runs the script in the page of every window that shows the page's origin. Main thread.
    void run_in_pages(const std::string& script);
    std::shared_ptr<Window> get_window(std::string_view label);
    // Creates the menu items, the menu and the tray icon, in that order; the first failure is answered.
    std::expected<void, std::string> build_tray(App& app, TrayIcon icon);
    // The front end's part of the clean-up: the tray icon leaves, the windows are hidden and their
    // views released. Main thread, once.
    void cleanup();
    SecretStorage& secrets();

    ShellState& state() const { return *state_; }

private:
    std::unique_ptr<ShellState> state_;
};

}  // namespace lv::shell
