#pragma once
// The user's session ends while the program runs. The system may end the process as soon as the
// window's WM_ENDSESSION returns, so the program's way out runs within it: it begins, and this thread
// keeps running its messages (the way out's own jobs among them) until it asks the loop to end.
#include <chrono>
#include <functional>
#include <optional>

namespace lv::shell {

// Past the exit watchdog's 25 seconds: a hung clean-up is ended by the watchdog, which clears the
// leftovers first, not cut off by a return that hands the process to the system.
inline constexpr std::chrono::milliseconds kSessionEndWait{30'000};

// Runs this thread's messages until WM_QUIT comes (its code is answered and the message taken) or
// the bound passes (nothing is answered).
std::optional<int> run_messages_until_quit(std::chrono::milliseconds bound);

// begin_quit, then this thread's messages until the loop's end is asked, then end with its code
// (which ends the process). When the bound passes first it returns, and the system ends the process.
void end_session(const std::function<void()>& begin_quit, const std::function<void(int)>& end,
                 std::chrono::milliseconds bound = kSessionEndWait);

}  // namespace lv::shell
