#pragma once
// The single-instance guard on Windows: a hidden top-level window with the guard's class name and
// title, on a thread of its own that runs its messages. A later launch finds it by those two names
// (FindWindowW), hands over its arguments and working folder in one WM_COPYDATA message, and ends.
// Top-level, not message-only: FindWindowW, which set-up and a later launch use, sees only those.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/handover.hpp"

namespace lv::shell {

// The tag of the guard's WM_COPYDATA ("LVH1"): data of any other kind sent to the window is refused.
inline constexpr std::uintptr_t kHandoverTag = 0x4C564831;
inline constexpr std::size_t kMaxHandoverBytes = std::size_t(1) << 20;
inline constexpr std::chrono::milliseconds kHandoverWait{2000};

class GuardWindow {
public:
    // Runs on the guard's own thread, while the sender waits: it must hand the work on, not block.
    using OnHandover = std::function<void(Handover)>;

    // Both names are UTF-16 and zero-terminated (GuardWindowNames). nullptr: another instance's
    // window took `mine`; else this process is the first, and its window exists when this returns.
    static std::expected<std::unique_ptr<GuardWindow>, std::string> acquire(const std::u16string& class_name,
                                                                           const std::u16string& title,
                                                                           const Handover& mine,
                                                                           OnHandover on_handover);
    ~GuardWindow();  // the window goes, and a later launch becomes the first instance
    GuardWindow(const GuardWindow&) = delete;
    GuardWindow& operator=(const GuardWindow&) = delete;

    void* window() const { return window_; }

    struct Shared;  // what the window's thread and the owner share

private:
    GuardWindow() = default;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
    void* window_ = nullptr;
};

// Lets the process that owns the window take the foreground: the system grants it only to the process
// the user works in, and the running instance merely receives a message from this launch. Answers
// that process's id, 0 when there is no such window.
unsigned long allow_foreground_of(void* window);

// Sends the hand-over to a guard window; true when the window took it within `within`.
bool send_handover(void* window, const Handover& h, std::chrono::milliseconds within = kHandoverWait);

}  // namespace lv::shell
