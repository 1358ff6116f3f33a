#include "src/update/update_commands.hpp"

#include <expected>
#include <utility>

#include "config/app_config.hpp"
#include "engine/src/sys/json.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/version.hpp"
#include "updater/check.hpp"
#include "updater/download.hpp"
#include "updater/installer_handover.hpp"
#include "updater/settings.hpp"

namespace lv::update_commands {
namespace {

constexpr std::string_view kNoSettings = "the updater settings were not read at start";

std::expected<updater::UpdateFacility, updater::UpdateError> setup(shell::App& app) {
    auto settings = app.state().get<updater::UpdateSettings>();
    if (!settings) return std::unexpected(updater::UpdateError{std::string(kNoSettings)});
    updater::ProgramFacts facts;
    facts.running_version = *sys::read_version_text(config::kVersion);
    facts.app_name = std::string(config::kProductName);
    facts.current_args = app.process_args();
    shell::App* handle = &app;
    facts.before_exit = [handle] { handle->cleanup_before_exit(); };
    return updater::setup_update_facility(*settings, std::move(facts), sys::current_exe());
}

// One event per chunk with the running sum. Made outside the coroutine: GCC 12 mishandles some
// lambda captures written inside a coroutine body.
updater::ProgressCallback progress_reporter(shell::App& app) {
    auto progress = std::make_shared<UpdateProgress>();
    shell::App* handle = &app;
    return [progress, handle](std::uint64_t chunk, std::optional<std::uint64_t> announced) {
        progress->downloaded += chunk;
        progress->total = announced.value_or(0);
        // A failure to send is the shell's to drop; the download goes on.
        handle->emit_all(kProgressEvent, sys::write_json(to_json(*progress)));
    };
}

void log_quietly(std::string text) {
    try {
        sys::log_line(text);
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

runtime::Task<void> check_update_task(shell::App& app, shell::Invocation call) {
    UpdateCheckResult result;
    auto facility = setup(app);
    if (!facility) {
        log_quietly(std::string(kCheckSetupFailedLog) + facility.error().text);
        result.failed = true;
        co_return call.reply->resolve(sys::write_json(to_json(result)));
    }
    auto offered = co_await updater::check_for_update(std::move(*facility));
    if (!offered) {
        log_quietly(std::string(kCheckFailedLog) + offered.error().text);
        result.failed = true;
    } else if (*offered) {
        result.version = (*offered)->version;
        result.notes = (*offered)->notes;
        result.can_install = true;
    }
    call.reply->resolve(sys::write_json(to_json(result)));
}

runtime::Task<void> install_update_task(shell::App& app, shell::Invocation call) {
    std::optional<updater::AvailableUpdate> update;
    {
        auto facility = setup(app);
        if (!facility) co_return call.reply->reject(std::string(kSetupFailed) + facility.error().text);
        // The check owns the facility and drops it when it ends: the offered update carries its own copy.
        auto offered = co_await updater::check_for_update(std::move(*facility));
        if (!offered) co_return call.reply->reject(std::string(kCheckFailed) + offered.error().text);
        if (!*offered) co_return call.reply->reject(std::string(kNoUpdate));
        update = std::move(**offered);
    }
    log_quietly(std::string(kInstallingLog) + update->version);

    auto package = co_await updater::download_package(*update, progress_reporter(app));
    if (!package) co_return call.reply->reject(std::string(kInstallFailed) + package.error().text);
    // Returns only when no installer could be put on disk; otherwise the process ends here.
    // An installer that would not start comes back before the shell's clean-up: the window, the tray
    // and the single-instance guard are as they were.
    updater::UpdateError failed = updater::install_package(*update, *package);
    call.reply->reject(std::string(kInstallFailed) + failed.text);
}

}  // namespace lv::update_commands
