#pragma once
// The command dispatcher and the back end's commands. Four commands answer at once on the shell's
// main thread; the other six run as numbered tasks on the run time and answer when they end.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/src/engine.hpp"
#include "engine/src/servers.hpp"
#include "shell/api.hpp"
#include "src/main/app_state.hpp"
#include "src/runtime/runtime.hpp"

namespace lv::app {

constexpr std::string_view kNoServer = "сервер не выбран";
constexpr std::string_view kExitingRefusal = "программа закрывается, подключение отменено";
constexpr std::string_view kRestartFailed = "не удалось запустить перезапуск: ";

// Registered with the shell. False for a name it does not know (exact match, case counts): the
// call is left to the shell. True once the call is answered or a task that answers it has started.
bool invoke_handler(shell::App& app, shell::Invocation& call);

// The AppState from the shell, or the shell's text for the missing argument `app`.
std::expected<std::shared_ptr<AppState>, std::string> app_state(shell::App& app, std::string_view command);

// --- commands that answer at once -------------------------------------------------------------

// The answer of status.
struct AppStatus {
    std::string state;  // "disconnected", "connecting" or "connected"
    std::string mode;   // "proxy" or "tun"
    bool elevated = false;
};

// state, mode, elevated, in this order.
nlohmann::ordered_json to_json(const AppStatus& status);

// Waits for the Engine lock and checks the rights under it; a poisoned lock answers its text.
std::expected<AppStatus, std::string> status(AppState& state);

// Opens an absolute http: or https: URL with the system's handler, as its serialisation; anything
// else is ignored.
void open_url(const std::string& url);
// The serialisation of an absolute http: or https: URL with a host; none for anything else.
std::optional<std::string> web_url(std::string_view url);
// Where open_url hands a URL: the system's handler, unless a test put its own here (nullptr resets).
void set_url_opener(std::function<void(const std::string&)> opener);

void quit_app(shell::App& app);

// The PowerShell line that waits for this process and starts the executable elevated.
std::string restart_script(std::uint32_t pid, std::string_view executable);
std::expected<void, std::string> restart_elevated(shell::App& app);

// --- task commands: each reads its arguments first, then answers through the call ------------

Task<void> connect_task(shell::App& app, shell::Invocation call);
Task<void> disconnect_task(shell::App& app, shell::Invocation call);
Task<void> http_task(shell::App& app, shell::Invocation call);
Task<void> load_subscription_task(shell::App& app, shell::Invocation call);

// The blocking jobs of connect and disconnect: each holds the Engine lock for the whole operation.
// A poisoned lock throws, which the run time reports as a panicked job.
std::expected<void, std::string> connect_job(engine::Server server, engine::EngineHandle engine, bool tun);
void disconnect_job(engine::EngineHandle engine);

}  // namespace lv::app
