#pragma once
// The shell's managed state of the back end: the one Engine, the current server list, the core folder.
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

#include "engine/src/engine.hpp"
#include "engine/src/servers.hpp"
#include "engine/src/sys/mutex.hpp"

namespace lv::app {

struct AppState {
    engine::EngineHandle engine;                        // locked by status, the engine jobs, the exit worker
    engine::Mutex<std::vector<engine::Server>> servers;  // replaced whole by load_subscription; never held with engine
    std::filesystem::path core_dir;                      // copied by the graceful quit for its clean-up

    AppState(engine::EngineHandle engine_handle, std::filesystem::path core)
        : engine(std::move(engine_handle)), core_dir(std::move(core)) {}
};

}  // namespace lv::app
