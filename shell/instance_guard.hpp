#pragma once
// The single-instance guard: a per-user Unix socket named after the guard's class name. The first
// instance listens on it; a later launch connects, hands over its arguments and working folder, and
// ends. Decided before the display is opened, so a second launch never shows anything.
#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/handover.hpp"

namespace lv::shell {

class InstanceGuard {
public:
    // The guard's folder: $XDG_RUNTIME_DIR, else a folder of this user's own under the temp folder.
    static std::expected<std::filesystem::path, std::string> socket_dir();

    // nullptr: another instance runs and has been handed `mine`; else the first instance's guard.
    static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(const std::filesystem::path& dir,
                                                                             std::string_view name,
                                                                             const Handover& mine);
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    int fd() const { return listen_fd_; }
    // Takes one waiting connection of this user's (the listening socket is readable); -1 when none.
    int accept_peer();
    // Reads one hand-over from an accepted connection, acknowledges it and closes the connection.
    // The whole read is bounded in time and size: a peer that is too slow or sends too much is
    // dropped. It blocks, so the shell runs it off the window's thread.
    static std::optional<Handover> receive(int connection,
                                           std::chrono::milliseconds within = std::chrono::milliseconds(2000));
    // accept_peer and receive in one, for callers that may block.
    std::optional<Handover> accept_one();
    // Removes the socket; a later launch then becomes the first instance.
    void close();

private:
    InstanceGuard(int fd, std::filesystem::path path) : listen_fd_(fd), path_(std::move(path)) {}
    int listen_fd_;
    std::filesystem::path path_;
};

}  // namespace lv::shell
