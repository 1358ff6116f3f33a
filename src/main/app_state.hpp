#pragma once
// The shell's managed state of the back end: the one Engine, the current server list, the core folder.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/engine.hpp"
#include "engine/src/servers.hpp"
#include "engine/src/sys/mutex.hpp"
#include "shell/api.hpp"

namespace lv::app {

struct AppState {
    engine::EngineHandle engine;                      // locked by status, the engine jobs, the exit worker
    sys::Mutex<std::vector<engine::Server>> servers;  // replaced whole by load_subscription; never held with engine
    std::filesystem::path core_dir;                   // copied by the graceful quit for its clean-up

    AppState(engine::EngineHandle engine_handle, std::filesystem::path core)
        : engine(std::move(engine_handle)), core_dir(std::move(core)) {}
};

// The AppState from the shell, or the shell's text for the missing argument `app`.
std::expected<std::shared_ptr<AppState>, std::string> app_state(shell::App& app, std::string_view command);

}  // namespace lv::app
