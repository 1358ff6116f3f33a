#pragma once
// The one way out for the user: mark the program as exiting, then let a worker take the connection
// down and end the shell, with a watchdog that ends the process when that takes too long.
#include <atomic>
#include <chrono>
#include <filesystem>

#include "shell/api.hpp"

namespace lv::app {

// Set once by graceful_quit and never cleared; the window's close hook reads it.
inline std::atomic<bool> EXITING{false};

constexpr std::string_view kExitLine = "--- выход ---";
constexpr std::string_view kWatchdogLine = "выход затянулся — закрываемся принудительно";
constexpr std::chrono::milliseconds kWatchdogDelay{25'000};

// How long the watchdog waits (tests shorten it). Set before the quit.
void set_watchdog_delay(std::chrono::milliseconds delay);

// Returns at once. The first call starts the watchdog and the exit worker; later calls do nothing.
void graceful_quit(shell::App& app);

// Disconnects under the Engine lock (skipped when it is poisoned), clears the leftovers, writes the
// exit line and asks the shell to exit with code 0.
void exit_worker(shell::App& app, const std::filesystem::path& core_dir);

// After the delay: its line, the leftover clean-up, and the end of the process with code 0.
[[noreturn]] void exit_watchdog(const std::filesystem::path& core_dir, std::chrono::milliseconds delay);

}  // namespace lv::app
