#pragma once
// The tray icon as a status-notifier indicator, with its menu.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "shell/api.hpp"

namespace lv::shell {

// Writes the icon's image as <dir>/<name>.png, where the indicator's host reads it. `dir` is made a
// folder of this user's alone when missing and refused when it is not; the file is replaced through
// a new one, never written through a link. Answers why it was not written.
std::expected<void, std::string> save_tray_image(const TrayIcon& icon, const std::filesystem::path& dir,
                                                 const std::string& name);

class Tray {
public:
    // The icon's image is written as a PNG under `icon_dir`, where the indicator's host reads it. When
    // it cannot be written there, the indicator shows a themed icon instead (and says so in the log):
    // an icon is no reason for the program not to start.
    static std::expected<std::unique_ptr<Tray>, std::string> create(App& app, const std::filesystem::path& icon_dir,
                                                                             const std::string& identifier,
                                                                             TrayIcon icon);
    ~Tray();

private:
    struct Impl;
    explicit Tray(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lv::shell
