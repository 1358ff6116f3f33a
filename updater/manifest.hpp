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
#include "engine/src/sys/version.hpp"
#include "updater/error.hpp"
#include "updater/settings.hpp"
#include "updater/publication_date.hpp"

namespace lv::updater {

struct PlatformDownload {
    std::string url;  // absolute, serialised
    std::string signature;
};

struct UpdateManifest {
    sys::Version version;
    std::optional<std::string> notes;
    std::optional<PublicationMoment> pub_date;
    // One download for every platform, or a table from platform key to download.
    std::variant<PlatformDownload, std::map<std::string, PlatformDownload>> downloads;
};

// Everything a download and an installation need. It owns its copy of the facility, so the command's
// own facility may go as soon as the check has ended.
struct AvailableUpdate {
    std::string version;
    std::string current_version;
    std::optional<std::string> notes;
    std::optional<PublicationMoment> pub_date;
    std::string download_url;
    std::string signature;
    lv::sys::Json manifest;
    UpdateFacility facility;
};

std::expected<UpdateManifest, UpdateError> read_update_manifest(const lv::sys::Json& value);

// "windows-x86_64-nsis" (only when an installer kind is recorded), then "windows-x86_64".
std::vector<std::string> platform_keys(const UpdateFacility& facility);

std::expected<PlatformDownload, UpdateError> select_platform_download(const UpdateManifest& manifest,
                                                                      const UpdateFacility& facility);

// Nothing offered is an empty optional.
// The offered update takes the facility over.
std::expected<std::optional<AvailableUpdate>, UpdateError> finish_check(const UpdateManifest& manifest,
                                                                        const lv::sys::Json& value,
                                                                        UpdateFacility facility);

}  // namespace lv::updater
