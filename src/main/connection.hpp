#pragma once
// The connect and disconnect commands: the engine's work runs as a job on the blocking pool, under
// the Engine lock for the whole operation, while the command's task waits without holding a worker.
#include <expected>
#include <string>
#include <string_view>

#include "engine/src/engine.hpp"
#include "engine/src/servers.hpp"
#include "shell/api.hpp"
#include "src/runtime/runtime.hpp"

namespace lv::app {

// The page shows these failures unchanged: never reword them.
constexpr std::string_view kNoServer = "сервер не выбран";
constexpr std::string_view kExitingRefusal = "программа закрывается, подключение отменено";

runtime::Task<void> connect_task(shell::App& app, shell::Invocation call);
runtime::Task<void> disconnect_task(shell::App& app, shell::Invocation call);

// The blocking jobs of connect and disconnect: each holds the Engine lock for the whole operation.
// A poisoned lock throws, which the run time reports as a panicked job.
std::expected<void, std::string> connect_job(engine::Server server, engine::EngineHandle engine, bool tun);
void disconnect_job(engine::EngineHandle engine);

}  // namespace lv::app
