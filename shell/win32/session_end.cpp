/*
 * Starts the program's quit, then keeps this thread's message loop running so the quit's jobs
 * still run, and passes WM_QUIT's code to the end callback. If the bound passes first, it returns
 * without calling it.
 */
#include "shell/win32/session_end.hpp"

#include <windows.h>

namespace lv::shell {

std::optional<int> run_messages_until_quit(std::chrono::milliseconds bound) {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + bound;
    for (;;) {
        MSG msg;
        while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) return int(msg.wParam);
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        // Rounded up, so 0.4 ms left still waits 1 ms instead of spinning with a zero timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) return std::nullopt;
        // Wakes for any message, also one that came while the last ones ran.
        (void)::MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

void end_session(const std::function<void()>& begin_quit, const std::function<void(int)>& end,
                 std::chrono::milliseconds bound) {
    begin_quit();
    if (auto code = run_messages_until_quit(bound)) end(*code);
}

}  // namespace lv::shell
