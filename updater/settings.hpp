#pragma once
// The configuration's `updater` entry (read once at start) and the update facility that each update
// command builds from it and from facts about the running program.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/version.hpp"
#include "updater/error.hpp"

namespace lv::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

// An absent or null `windows` object reads as these defaults: the two are the same to every step.
struct WindowsOptions {
    InstallMode install_mode = InstallMode::Passive;
    std::vector<std::string> installer_args;
};

// A new key of the section is added here and in its reader only: the facility and the offered update
// hold this record whole.
struct UpdateSettings {
    std::vector<std::string> endpoints;  // serialised absolute URLs, placeholders still in them
    std::string pubkey;                  // taken unchanged; first decoded when a package is verified
    WindowsOptions windows;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
};

// Reads the `updater` entry; null stands for a missing entry. The failure text names the entry and the
// reason; the shell refuses to start with it.
std::expected<UpdateSettings, std::string> read_update_settings(const lv::sys::Json& entry);

enum class InstallerKind { Deb, Rpm, AppImage, Msi, Nsis };

// The kind this build was packaged in.
constexpr std::optional<InstallerKind> kRecordedInstallerKind = InstallerKind::Nsis;
std::string_view installer_kind_text(std::optional<InstallerKind> kind);  // "unknown" for none

using Header = std::pair<std::string, std::string>;

// Bounds this program adds to the facility's requests (none of them is a total time limit).
struct UpdateLimits {
    std::chrono::seconds connect_timeout{30};
    std::chrono::seconds stall_timeout{60};  // no byte for this long ends the transfer
    std::uint64_t max_manifest_bytes = 1u << 20;
    std::uint64_t max_package_bytes = 512u << 20;
};

// What the running program tells the set-up about itself; the facility holds it whole.
struct ProgramFacts {
    sys::Version running_version;
    std::string app_name;
    std::vector<std::string> current_args;  // the process's arguments, the program's own path first
    std::function<void()> before_exit;
    std::optional<InstallerKind> installer_kind = kRecordedInstallerKind;
};

struct UpdateFacility {
    UpdateSettings settings;
    ProgramFacts program;
    std::filesystem::path executable_path;
    std::filesystem::path executable_folder;
    std::string target = "windows";
    std::string arch = "x86_64";
    std::vector<Header> headers;
    UpdateLimits limits;
    std::filesystem::path temp_folder;  // empty: the platform's temporary folder
};

// executable_path: the running program's file as the shell determined it, or the system's failure text.
std::expected<UpdateFacility, UpdateError> setup_update_facility(
    const UpdateSettings& settings, ProgramFacts facts,
    const std::expected<std::filesystem::path, std::string>& executable_path);

// The facility's own product token, sent as its user-agent.
constexpr std::string_view kUpdaterUserAgent = "lumenvault-updater/1.0";

}  // namespace lv::updater
