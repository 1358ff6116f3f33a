#pragma once
// The program's one-time set-up, run by the shell after it has created the window `main`.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/api.hpp"

namespace lv::app {

struct AppState;

// The start line is "--- запуск " + the configuration's version + " ---".
inline constexpr std::string_view kStartLineHead = "--- запуск ";
inline constexpr std::string_view kStartLineTail = " ---";
inline constexpr std::string_view kCoreLookup = "ядро ищем в ";

// The two log lines of the start: the version line, then where the core is looked for.
std::string start_line(const std::filesystem::path& core_dir);

// The window-message calls: FindWindowW and ChangeWindowMessageFilterEx on Windows.
class WindowMessages {
public:
    virtual ~WindowMessages() = default;
    // A handle of the window with this class and title, or null.
    virtual void* find_window(const std::u16string& class_name, const std::u16string& title) = 0;
    // Lets the window receive WM_COPYDATA (0x4A) from any process (MSGFLT_ALLOW, 1).
    virtual void allow_copydata(void* window) = 0;
    virtual void sleep(std::chrono::milliseconds delay) = 0;
};
WindowMessages& system_window_messages();

inline constexpr int kGuardWindowTries = 30;
inline constexpr std::chrono::milliseconds kGuardWindowPause{100};

// Up to 30 tries, 100 ms apart, to find the guard's window and open it to WM_COPYDATA.
void allow_instance_messages(const std::u16string& class_name, const std::u16string& title,
                             WindowMessages& calls = system_window_messages());

// What set-up calls outside itself, so its order can be followed.
struct SetupSteps {
    std::function<void(std::filesystem::path)> set_log_target;
    std::function<void(std::string_view)> log_line;
    std::function<void(shell::GuardWindowNames)> start_guard_thread;
    std::function<void(const std::filesystem::path&)> kill_stale;
    std::function<void(const std::filesystem::path& data_dir)> unset_stale_proxy;
    std::function<std::shared_ptr<AppState>(const std::filesystem::path& core_dir, const std::filesystem::path& data_dir)>
        make_state;
    std::function<std::expected<void, std::string>(shell::App&)> build_tray;
};
SetupSteps real_setup_steps();

std::expected<void, std::string> setup_app(shell::App& app, const SetupSteps& steps);
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace lv::app
