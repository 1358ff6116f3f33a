#pragma once
// The release manifest the update server publishes, the choice of this platform's download and the
// end of a check: a newer release offered, nothing offered, or a failure.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "engine/src/sys/json.hpp"
#include "updater/error.hpp"
#include "updater/settings.hpp"
#include "updater/version.hpp"

namespace lv::update {

struct PlatformDownload {
    std::string url;  // absolute, serialised
    std::string signature;
};

struct UpdateManifest {
    Version version;
    std::optional<std::string> notes;
    std::optional<PublicationMoment> pub_date;
    // One download for every platform, or a table from platform key to download.
    std::variant<PlatformDownload, std::map<std::string, PlatformDownload>> downloads;
};

// Everything a download and an installation need; owns copies, so the facility may go.
struct AvailableUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<PublicationMoment> pub_date;
    std::string download_url;
    std::string signature;
    std::string target;
    lv::engine::Json manifest;
    // Copies of the facility's items.
    std::string app_name;
    std::filesystem::path executable_folder;
    std::string pubkey;
    std::optional<WindowsOptions> windows;
    std::vector<Header> headers;
    std::vector<std::string> installer_args;
    std::vector<std::string> current_args;
    std::function<void()> before_exit;
    UpdateLimits limits;
    std::filesystem::path temp_folder;

    InstallMode install_mode() const { return windows ? windows->install_mode : InstallMode::Passive; }
};

std::expected<UpdateManifest, UpdateError> read_update_manifest(const lv::engine::Json& value);

// "windows-x86_64-nsis" (only when an installer kind is recorded), then "windows-x86_64".
std::vector<std::string> platform_keys(const UpdateFacility& facility);

std::expected<PlatformDownload, UpdateError> select_platform_download(const UpdateManifest& manifest,
                                                                      const UpdateFacility& facility);

// Nothing offered is an empty optional.
std::expected<std::optional<AvailableUpdate>, UpdateError> finish_check(const UpdateManifest& manifest,
                                                                        const lv::engine::Json& value,
                                                                        const UpdateFacility& facility);

// A text as the reading messages show it: between double quotes, quotes, backslashes and control
// characters escaped.
std::string quote_text(std::string_view text);

}  // namespace lv::update
