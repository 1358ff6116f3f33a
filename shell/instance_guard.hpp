#pragma once
// The single-instance guard, one per identifier and user. The first launch holds it; a later launch
// hands the running one its arguments and working folder, and ends. Decided before any window, so a
// second launch never shows anything. On POSIX it is a per-user Unix socket
// (<identifier>-sic.sock); on Windows a hidden top-level window of class <identifier>-sic and title
// <identifier>-siw that takes one WM_COPYDATA (top-level, not message-only: FindWindowW, which
// set-up and a later launch use, sees only those).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/api.hpp"
#include "shell/handover.hpp"

namespace lv::shell {

// A hand-over is bounded in size, and in time both ways: the running instance drops a peer that is
// slower, and a launch waits no longer for the running instance to take it.
inline constexpr std::size_t kMaxHandoverBytes = std::size_t(1) << 20;
inline constexpr std::chrono::milliseconds kHandoverWait{2000};
// On POSIX the running instance reads this many hand-overs at once, all on the guard's one thread; a
// peer beyond them pushes out the one that has waited longest.
inline constexpr std::size_t kMaxHandoverPeers = 16;

class InstanceGuard {
public:
    // Runs on a thread of the guard's own, never the window's: it hands the work on, not block.
    using OnHandover = std::function<void(Handover)>;

    // nullptr: another instance holds the guard and has been handed `mine`; else this process is
    // the first, and takes later launches' hand-overs until the guard goes.
    static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(std::string_view identifier,
                                                                             const Handover& mine,
                                                                             OnHandover on_handover);
#if defined(_WIN32)
    // By the window's two names (UTF-16, zero-terminated); its window exists when this returns.
    static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(const GuardWindowNames& names,
                                                                             const Handover& mine,
                                                                             OnHandover on_handover);
    void* window() const { return window_; }
#else
    // The guard's folder: $XDG_RUNTIME_DIR when it is this user's alone (0700), else a folder of this
    // user's own under the temp folder.
    static std::expected<std::filesystem::path, std::string> socket_dir();
    // By the socket's folder and name (<name>.sock); `within` bounds each peer's whole hand-over.
    static std::expected<std::unique_ptr<InstanceGuard>, std::string> acquire(
        const std::filesystem::path& dir, std::string_view name, const Handover& mine, OnHandover on_handover,
        std::chrono::milliseconds within = kHandoverWait);
    // Reads one hand-over from a connection, acknowledges it and closes the connection, as the
    // guard's thread does for each peer. The whole read is bounded in time and size: a peer that is
    // too slow or sends too much is dropped. It blocks until then.
    static std::optional<Handover> receive(int connection, std::chrono::milliseconds within = kHandoverWait);
#endif
    ~InstanceGuard();  // the guard goes, and a later launch becomes the first instance
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    struct Shared;  // what the guard's thread and the owner share

private:
    InstanceGuard() = default;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
#if defined(_WIN32)
    void* window_ = nullptr;
#else
    int listen_fd_ = -1;
    int wake_read_ = -1, wake_write_ = -1;  // wakes the guard's thread to end
    std::filesystem::path path_;
#endif
};

#if defined(_WIN32)
// The tag of the guard's WM_COPYDATA ("LVH1"): data of any other kind sent to the window is refused.
inline constexpr std::uintptr_t kHandoverTag = 0x4C564831;

// Lets the process that owns the window take the foreground: the system grants it only to the process
// the user works in, and the running instance merely receives a message from this launch. Answers
// that process's id, 0 when there is no such window.
unsigned long allow_foreground_of(void* window);

// Sends the hand-over to a guard window; true when the window took it within `within`.
bool send_handover(void* window, const Handover& h, std::chrono::milliseconds within = kHandoverWait);
#endif

}  // namespace lv::shell
