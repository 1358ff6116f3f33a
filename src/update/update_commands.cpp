#include "src/update/update_commands.hpp"

#include <expected>
#include <utility>

#include "config/app_config.hpp"
#include "engine/src/sys/json.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sys/process.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/version.hpp"
#include "updater/handover.hpp"
#include "updater/settings.hpp"

namespace lv::update {
namespace {

constexpr std::string_view kNoSettings = "the updater settings were not read at start";

std::expected<UpdateFacility, UpdateError> setup(shell::App& app) {
    auto settings = app.state().get<UpdateSettings>();
    if (!settings) return std::unexpected(UpdateError{std::string(kNoSettings)});
    ProgramFacts facts;
    facts.running_version = *read_version_text(config::kVersion);
    facts.app_name = std::string(config::kProductName);
    facts.current_args = app.process_args();
    shell::App* handle = &app;
    facts.before_exit = [handle] { handle->cleanup_before_exit(); };
    return setup_update_facility(*settings, std::move(facts), engine::current_exe());
}

// One event per chunk with the running sum. Made outside the coroutine: GCC 12 mishandles some
// lambda captures written inside a coroutine body.
ProgressCallback progress_reporter(shell::App& app) {
    auto progress = std::make_shared<UpdateProgress>();
    shell::App* handle = &app;
    return [progress, handle](std::uint64_t chunk, std::optional<std::uint64_t> announced) {
        progress->downloaded += chunk;
        progress->total = announced.value_or(0);
        // A failure to send is the shell's to drop; the download goes on.
        handle->emit_all(kProgressEvent, engine::write_json(to_json(*progress)));
    };
}

void log_quietly(std::string text) {
    try {
        engine::log_line(text);
    } catch (...) {
    }
}

}  // namespace

nlohmann::ordered_json to_json(const UpdateCheckResult& result) {
    nlohmann::ordered_json out;
    out["version"] = result.version ? nlohmann::ordered_json(*result.version) : nullptr;
    out["notes"] = result.notes ? nlohmann::ordered_json(*result.notes) : nullptr;
    out["can_install"] = result.can_install;
    out["failed"] = result.failed;
    return out;
}

nlohmann::ordered_json to_json(const UpdateProgress& progress) {
    nlohmann::ordered_json out;
    out["downloaded"] = progress.downloaded;
    out["total"] = progress.total;
    return out;
}

app::Task<void> check_update_task(shell::App& app, shell::Invocation call) {
    UpdateCheckResult result;
    auto facility = setup(app);
    if (!facility) {
        log_quietly(std::string(kCheckSetupFailedLog) + facility.error().text);
        result.failed = true;
        co_return call.reply->resolve(engine::write_json(to_json(result)));
    }
    auto offered = co_await check_for_update(std::move(*facility));
    if (!offered) {
        log_quietly(std::string(kCheckFailedLog) + offered.error().text);
        result.failed = true;
    } else if (*offered) {
        result.version = (*offered)->version;
        result.notes = (*offered)->notes;
        result.can_install = true;
    }
    call.reply->resolve(engine::write_json(to_json(result)));
}

app::Task<void> install_update_task(shell::App& app, shell::Invocation call) {
    std::optional<AvailableUpdate> update;
    {
        auto facility = setup(app);
        if (!facility) co_return call.reply->reject(std::string(kSetupFailed) + facility.error().text);
        // The check owns the facility and drops it when it ends: the offered update carries its own copy.
        auto offered = co_await check_for_update(std::move(*facility));
        if (!offered) co_return call.reply->reject(std::string(kCheckFailed) + offered.error().text);
        if (!*offered) co_return call.reply->reject(std::string(kNoUpdate));
        update = std::move(**offered);
    }
    log_quietly(std::string(kInstallingLog) + update->version);

    auto package = co_await download_package(*update, progress_reporter(app));
    if (!package) co_return call.reply->reject(std::string(kInstallFailed) + package.error().text);
    // Returns only when no installer could be put on disk; otherwise the process ends here.
    // An installer that would not start comes back before the shell's clean-up: the window, the tray
    // and the single-instance guard are as they were.
    UpdateError failed = install_package(*update, *package);
    call.reply->reject(std::string(kInstallFailed) + failed.text);
}

}  // namespace lv::update
