#pragma once
// Putting a verified package on disk: a new folder under the user's temporary folder for each
// hand-over, holding either the package as one installer file or everything a ZIP package holds.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>

#include "updater/error.hpp"

namespace lv::updater {

enum class InstallerType { Nsis, Msi };

// Deletes the package file it names when dropped; an installer that starts keeps it, because the
// process ends before anything is dropped.
class RemovalHandle {
public:
    explicit RemovalHandle(std::filesystem::path path) : path_(std::move(path)) {}
    RemovalHandle(RemovalHandle&& other) noexcept : path_(std::exchange(other.path_, {})) {}
    RemovalHandle& operator=(RemovalHandle&&) = delete;
    RemovalHandle(const RemovalHandle&) = delete;
    ~RemovalHandle() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove(path_, ec);
    }

private:
    std::filesystem::path path_;
};

struct InstallerRecord {
    InstallerType type = InstallerType::Nsis;
    std::string path;  // for MSI already wrapped in double quotes
    std::optional<RemovalHandle> removal;
};

// A path between double quotes with every backslash doubled, as failure texts show it.
std::string quote_path(const std::filesystem::path& path);

// In `temp`, "<app>-<version>-updater-" and six random letters or digits; a taken name is tried again.
std::expected<std::filesystem::path, UpdateError> make_package_folder(std::string_view app_name,
                                                                      std::string_view version,
                                                                      const std::filesystem::path& temp);

// The package as "<app>-<version>-installer<suffix>" in a new package folder.
std::expected<InstallerRecord, UpdateError> write_package_file(std::span<const std::uint8_t> package,
                                                               std::string_view app_name, std::string_view version,
                                                               std::string_view suffix,
                                                               const std::filesystem::path& temp);

// Extracts a ZIP package into a new package folder and picks the installer among its top-level entries.
std::expected<InstallerRecord, UpdateError> extract_package_archive(std::span<const std::uint8_t> package,
                                                                    std::string_view app_name,
                                                                    std::string_view version,
                                                                    const std::filesystem::path& temp);

// Extraction alone, into an existing folder; nothing it writes or links can lie outside `folder`.
std::expected<void, UpdateError> extract_zip_into(std::span<const std::uint8_t> zip, const std::filesystem::path& folder);

}  // namespace lv::updater
