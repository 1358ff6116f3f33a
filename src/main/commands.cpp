/*
 * Routes each page command by exact name through two tables: four commands that answer at once on
 * the calling thread, and six that start as tasks on the shared run time, whose failure text
 * rejects the call. A known command whose arguments nest too deeply is refused before either table
 * runs it. The file also holds status, the web-link filter with its replaceable opener, and the
 * elevated restart, which starts a detached PowerShell that waits for this process and then quits
 * gracefully.
 */
#include "src/main/commands.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/admin.hpp"
#include "engine/src/sys/text.hpp"
#include "net/url.hpp"
#include "src/main/args.hpp"
#include "src/main/connection.hpp"
#include "src/main/exit.hpp"
#include "src/main/http.hpp"
#include "src/main/load_subscription.hpp"
#include "src/main/system.hpp"
#include "src/update/update_commands.hpp"

namespace lv::app {
namespace {

using TaskCommand = runtime::Task<void> (*)(shell::App&, shell::Invocation);

struct TaskEntry {
    std::string_view name;
    TaskCommand run;
};

// Each entry's coroutine owns its Invocation and must answer through its reply when it ends.
constexpr std::array kTaskCommands = {
    TaskEntry{"http", http_task},
    TaskEntry{"connect", connect_task},
    TaskEntry{"disconnect", disconnect_task},
    TaskEntry{"check_update", update_commands::check_update_task},
    TaskEntry{"install_update", update_commands::install_update_task},
    TaskEntry{"load_subscription", load_subscription_task},
};

// Guards url_opener, since set_url_opener and open_url may run on different threads.
std::mutex opener_mutex;
std::function<void(const std::string&)> url_opener;

void status_call(shell::App& app, shell::Invocation& call) {
    auto state = app_state(app, "status");
    if (!state) return call.reply->reject(state.error());
    auto current = status(**state);
    if (!current) return call.reply->reject(current.error());
    call.reply->resolve(sys::write_json(to_json(*current)));
}

void open_url_call(shell::App&, shell::Invocation& call) {
    auto url = text_argument("open_url", call.args, "url");
    if (!url) return call.reply->reject(url.error());
    open_url(*url);
    call.reply->resolve("null");
}

void quit_app_call(shell::App& app, shell::Invocation& call) {
    quit_app(app);
    call.reply->resolve("null");
}

void restart_elevated_call(shell::App& app, shell::Invocation& call) {
    auto done = restart_elevated(app);
    if (!done) return call.reply->reject(done.error());
    call.reply->resolve("null");
}

struct ImmediateEntry {
    std::string_view name;
    void (*run)(shell::App&, shell::Invocation&);
};

constexpr std::array kImmediateCommands = {
    ImmediateEntry{"status", status_call},
    ImmediateEntry{"open_url", open_url_call},
    ImmediateEntry{"quit_app", quit_app_call},
    ImmediateEntry{"restart_elevated", restart_elevated_call},
};

}  // namespace

bool invoke_handler(shell::App& app, shell::Invocation& call) {
    // Copying or writing the arguments recurses once per level: a page that nests them thousands
    // deep would end the program, so such a call is answered before any command sees it.
    const bool known = std::ranges::any_of(kImmediateCommands, [&](const auto& e) { return call.command == e.name; }) ||
                       std::ranges::any_of(kTaskCommands, [&](const auto& e) { return call.command == e.name; });
    // Only known commands are checked here; an unknown name falls through untouched and is left to
    // the shell.
    if (known && sys::nests_too_deeply(call.args)) {
        call.reply->reject("invalid args for command `" + call.command + "`: " + std::string(sys::kJsonTooDeep));
        return true;
    }
    for (const auto& entry : kImmediateCommands) {
        if (call.command != entry.name) continue;
        // The command gets the call by move, so the caller's Invocation is moved-from afterwards.
        shell::Invocation taken = std::move(call);
        entry.run(app, taken);
        return true;
    }
    for (const auto& entry : kTaskCommands) {
        if (call.command != entry.name) continue;
        // The reply is copied before the call moves into the closure, so the failure handler can
        // still reject it if the task fails.
        std::shared_ptr<shell::Reply> reply = call.reply;
        auto run = entry.run;
        // The closure holds `app` by reference: the App must outlive every task started here.
        runtime::Runtime::shared().spawn(
            [&app, run, taken = std::move(call)](std::uint64_t) mutable { return run(app, std::move(taken)); },
            [reply](std::string failure) { reply->reject(std::move(failure)); });
        return true;
    }
    return false;
}

nlohmann::ordered_json to_json(const AppStatus& status) {
    nlohmann::ordered_json out;
    out["state"] = status.state;
    out["mode"] = status.mode;
    out["elevated"] = status.elevated;
    return out;
}

std::expected<AppStatus, std::string> status(AppState& state) {
    auto engine = state.engine->lock_checked();
    // A poisoned lock is answered with the PoisonedLock text, not thrown.
    if (!engine) return std::unexpected(std::string(sys::PoisonedLock().what()));
    AppStatus answer;
    switch ((*engine)->status) {
        case engine::EngineStatus::Disconnected: answer.state = "disconnected"; break;
        case engine::EngineStatus::Connecting: answer.state = "connecting"; break;
        // Any status other than the two named ones is reported as "connected".
        default: answer.state = "connected"; break;
    }
    answer.mode = (*engine)->whole_traffic ? "tun" : "proxy";
    // Under the lock: the answer describes one moment of the Engine.
    answer.elevated = engine::is_admin();
    return answer;
}

std::optional<std::string> web_url(std::string_view url) {
    // The parser drops tabs and line breaks silently: a link holding them is refused, not mended.
    for (unsigned char c : url)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    auto parsed = net::parse_url(url);
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
    // A parsed URL without a host, or with an empty one, is refused.
    if (!parsed->host || parsed->host->empty()) return std::nullopt;
    return parsed->href();
}

void set_url_opener(std::function<void(const std::string&)> opener) {
    std::lock_guard hold(opener_mutex);
    url_opener = std::move(opener);
}

void open_url(const std::string& url) {
    // Only web links: the system's handler would also run file:, custom-scheme or program paths.
    // The handler gets the URL as parsed, not the text: it reads blanks, backslashes and odd
    // characters its own way, which need not be the link that was checked.
    const auto link = web_url(url);
    if (!link) return;
    std::function<void(const std::string&)> opener;
    {
        std::lock_guard hold(opener_mutex);
        // The opener is copied under the lock and called outside it, so a slow opener, or one that
        // calls set_url_opener, does not hold or deadlock the mutex.
        opener = url_opener;
    }
    if (opener) return opener(*link);
    open_with_system(*link);
}

void quit_app(shell::App& app) { graceful_quit(app); }

std::string restart_script(std::uint32_t pid, std::string_view executable) {
    // Pid 4200 and C:\App\lv.exe give "Wait-Process -Id 4200 -Timeout 40 ...; Start-Process
    // -FilePath 'C:\App\lv.exe' -Verb RunAs": it waits up to 40 seconds, ignores an already ended
    // process, then asks for elevation.
    return "Wait-Process -Id " + std::to_string(pid) +
           " -Timeout 40 -ErrorAction SilentlyContinue; Start-Process -FilePath '" +
           sys::powershell_quote_escape(executable) + "' -Verb RunAs";
}

std::expected<void, std::string> restart_elevated(shell::App& app) {
    auto executable = sys::current_exe();
    if (!executable) return std::unexpected(executable.error());
    // The path becomes UTF-8 text, with characters that do not convert replaced rather than
    // failing.
    const std::string script = restart_script(current_process_id(), sys::utf8_lossy(sys::path_text(*executable)));
    sys::Command command = sys::hidden_command("powershell");
    command.args = {"-NoProfile", "-WindowStyle", "Hidden", "-Command", script};
    // PowerShell runs on by itself and waits for this process to end.
    auto started = sys::start_released(command);
    // A failed start is answered with kRestartFailed followed by the system's reason, and the
    // program keeps running.
    if (!started) return std::unexpected(std::string(kRestartFailed) + started.error());
    // The quit comes only after PowerShell has started, so a failed start never leaves the user
    // with no program.
    graceful_quit(app);
    return {};
}

}  // namespace lv::app
