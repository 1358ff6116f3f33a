#include "src/main/exit.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "engine/src/engine.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sys/process.hpp"
#include "src/main/app_state.hpp"

namespace lv::app {
namespace {

std::atomic<std::chrono::milliseconds::rep> watchdog_delay_ms{kWatchdogDelay.count()};

// The exit threads must go on whatever one step throws: a failed step reports nothing.
template <class Step>
void quietly(Step&& step) {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

void set_watchdog_delay(std::chrono::milliseconds delay) { watchdog_delay_ms.store(delay.count()); }

void exit_worker(shell::App& app, const std::filesystem::path& core_dir) {
    if (auto state = app.state().get<AppState>()) {
        quietly([&] {
            // Waits for a connect or disconnect that holds the lock; a poisoned lock skips the disconnect.
            if (auto engine = state->engine->lock_checked()) (*engine)->disconnect();
        });
    }
    quietly([&] { engine::kill_stale(core_dir); });
    quietly([] { sys::log_line(kExitLine); });
    app.exit(0);
}

void exit_watchdog(const std::filesystem::path& core_dir, std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    quietly([] { sys::log_line(kWatchdogLine); });
    quietly([&] { engine::kill_stale(core_dir); });
    sys::end_process(0);
}

void graceful_quit(shell::App& app) {
    if (EXITING.exchange(true)) return;
    shell::App* handle = &app;  // the shell's handle lives until the process ends
    std::filesystem::path core_dir;
    if (auto state = app.state().get<AppState>()) core_dir = state->core_dir;
    const std::chrono::milliseconds delay{watchdog_delay_ms.load()};
    // No thread to be had must not leave the core running and the system proxy on: without the
    // watchdog the exit goes on unguarded, and without the worker its steps run here.
    try {
        std::thread(exit_watchdog, core_dir, delay).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start the exit threads: %s\n", e.what());
    }
    try {
        std::thread(exit_worker, std::ref(*handle), core_dir).detach();
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "cannot start the exit threads: %s\n", e.what());
        exit_worker(*handle, core_dir);
    }
}

}  // namespace lv::app
