#pragma once
// The page's two update commands: the check, which always answers an UpdateCheckResult, and the
// installation, which downloads with progress events and ends the process once the installer starts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/api.hpp"
#include "src/runtime/runtime.hpp"

namespace lv::update_commands {

constexpr std::string_view kCheckSetupFailedLog = "обновления: апдейтер недоступен: ";
constexpr std::string_view kCheckFailedLog = "обновления: проверка не удалась: ";
constexpr std::string_view kInstallingLog = "обновления: ставим ";
constexpr std::string_view kSetupFailed = "апдейтер недоступен: ";
constexpr std::string_view kCheckFailed = "не удалось проверить обновление: ";
constexpr std::string_view kNoUpdate = "обновлений нет";
constexpr std::string_view kInstallFailed = "не удалось поставить обновление: ";
constexpr std::string_view kProgressEvent = "update-progress";

struct UpdateCheckResult {
    std::optional<std::string> version;
    std::optional<std::string> notes;
    bool can_install = false;
    bool failed = false;
};

// version, notes, can_install, failed, in this order.
nlohmann::ordered_json to_json(const UpdateCheckResult& result);

struct UpdateProgress {
    std::uint64_t downloaded = 0;
    std::uint64_t total = 0;
};

// downloaded, total, in this order.
nlohmann::ordered_json to_json(const UpdateProgress& progress);

runtime::Task<void> check_update_task(shell::App& app, shell::Invocation call);
runtime::Task<void> install_update_task(shell::App& app, shell::Invocation call);

}  // namespace lv::update_commands
