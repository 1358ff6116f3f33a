#pragma once
// The installer hand-over: the verified package is told apart by its first bytes, put on disk, the
// installer is started, the shell cleans up and the process ends.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "updater/error.hpp"
#include "updater/manifest.hpp"
#include "updater/package_folder.hpp"
#include "updater/settings.hpp"

namespace lv::updater {

enum class PackageKind { Zip, Executable, Msi };

// None for anything that is not one of the three (and for fewer than 2 bytes).
std::optional<PackageKind> package_kind(std::span<const std::uint8_t> package);

std::string quote_nsis_argument(std::string_view arg);
std::string quote_msi_property_argument(std::string_view arg);

struct InstallerLaunch {
    std::string program;
    std::vector<std::string> parameters;
    std::string parameter_text() const;  // joined by single blanks
};

// current_args: the process's arguments, the program's own path first (it is not passed on).
InstallerLaunch installer_launch(const InstallerRecord& installer, InstallMode mode,
                                 const std::vector<std::string>& current_args,
                                 const std::vector<std::string>& installer_args,
                                 const std::optional<std::string>& system_root);

// The package on disk, as an installer file or an extracted archive.
std::expected<InstallerRecord, UpdateError> put_package_on_disk(std::span<const std::uint8_t> package,
                                                                const AvailableUpdate& update);

// Returns only with a failure, also when the installer could not be started (the shell's clean-up
// has then not run); otherwise the installer is started, the shell cleans up and the process ends
// with code 0.
UpdateError install_package(const AvailableUpdate& update, std::span<const std::uint8_t> package);

}  // namespace lv::updater
