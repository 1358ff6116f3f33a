#pragma once
// The command dispatcher and the four commands that answer at once on the shell's main thread. The
// other six run as numbered tasks on the run time and answer when they end: connection.hpp,
// http.hpp, load_subscription.hpp and the update commands.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/api.hpp"
#include "src/main/app_state.hpp"

namespace lv::app {

// The start of a failure the page shows unchanged: never reword it.
constexpr std::string_view kRestartFailed = "не удалось запустить перезапуск: ";

// Registered with the shell. False for a name it does not know (exact match, case counts): the
// call is left to the shell. True once the call is answered or a task that answers it has started.
bool invoke_handler(shell::App& app, shell::Invocation& call);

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

}  // namespace lv::app
