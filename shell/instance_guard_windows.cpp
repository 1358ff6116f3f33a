/*
 * The Windows side of the single-instance guard. Under a per-session mutex, acquire looks for a
 * running guard window by class and title. If it finds one, it hands the Handover over in one
 * WM_COPYDATA and returns nullptr. Otherwise a thread of its own registers the class, creates a
 * hidden window carrying the Shared pointer, reports the window through a promise and runs the
 * window's messages. The destructor posts WM_CLOSE, which destroys the window, ends that loop and
 * lets the thread be joined.
 */
#include "shell/instance_guard.hpp"

#include <windows.h>

#include <future>
#include <system_error>
#include <string_view>

namespace lv::shell {

// The thread's copy of the shared_ptr keeps this alive for RegisterClassExW and UnregisterClassW,
// and for guard_proc's use of it.
struct InstanceGuard::Shared {
    OnHandover on_handover;
    std::wstring class_name;
};

namespace {

const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Names arrive zero-terminated, so trailing zero units are dropped: u"abc\0" becomes L"abc". The
// mutex name and class name then hold no embedded zero.
std::wstring without_zero(const std::u16string& text) {
    std::u16string_view v(text);
    while (!v.empty() && v.back() == u'\0') v.remove_suffix(1);
    return std::wstring(v.begin(), v.end());
}

std::string os_error(const char* what, DWORD code) { return std::string(what) + ": error " + std::to_string(code); }

// WM_NCCREATE stores the Shared pointer given to CreateWindowExW, and WM_COPYDATA reads it back.
// WM_NCCREATE still falls through to DefWindowProcW so that creation goes on.
LRESULT CALLBACK guard_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    } else if (message == WM_COPYDATA) {
        auto* shared = reinterpret_cast<InstanceGuard::Shared*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        // Anyone may send this window data (set-up opens it to every process): only our own kind,
        // within bounds and well-formed, is taken.
        if (!shared || !data || data->dwData != kHandoverTag || data->cbData > kMaxHandoverBytes ||
            (data->cbData > 0 && !data->lpData))
            return FALSE;
        auto handover =
            decode_handover(std::string_view(static_cast<const char*>(data->lpData), data->cbData));
        if (!handover) return FALSE;
        // This runs on the guard's thread while the sender waits in SendMessageTimeoutW. TRUE is
        // what the sender counts as taken.
        if (shared->on_handover) shared->on_handover(std::move(*handover));
        return TRUE;
    } else if (message == WM_CLOSE) {
        ::DestroyWindow(window);
        return 0;
    } else if (message == WM_DESTROY) {
        ::PostQuitMessage(0);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

// Two launches at the same moment: a per-session mutex named after the class lets one decide first.
class LaunchLock {
public:
    // Waits at most 10 seconds. An abandoned mutex, left by a launch that died holding it, still
    // passes ownership and counts as held. A timeout or a failed CreateMutexW leaves held_ false.
    explicit LaunchLock(const std::u16string& class_name)
        : mutex_(::CreateMutexW(nullptr, FALSE, (L"Local\\" + without_zero(class_name)).c_str())) {
        if (mutex_) {
            const DWORD r = ::WaitForSingleObject(mutex_, 10000);
            held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        }
    }
    ~LaunchLock() {
        if (held_) ::ReleaseMutex(mutex_);
        if (mutex_) ::CloseHandle(mutex_);
    }
    LaunchLock(const LaunchLock&) = delete;
    LaunchLock& operator=(const LaunchLock&) = delete;
    bool held() const { return held_; }

private:
    HANDLE mutex_;
    bool held_ = false;
};

}  // namespace

unsigned long allow_foreground_of(void* window) {
    DWORD process = 0;
    if (!window || !::GetWindowThreadProcessId(static_cast<HWND>(window), &process)) return 0;
    // Refused when this launch may not set the foreground itself: the window then stays behind.
    (void)::AllowSetForegroundWindow(process);
    return process;
}

bool send_handover(void* window, const Handover& h, std::chrono::milliseconds within) {
    const std::string text = encode_handover(h);
    // Checked before the cast to DWORD, so cbData cannot be cut short.
    if (text.size() > kMaxHandoverBytes) return false;
    COPYDATASTRUCT data{};
    data.dwData = kHandoverTag;
    data.cbData = static_cast<DWORD>(text.size());
    data.lpData = const_cast<char*>(text.data());
    DWORD_PTR taken = FALSE;
    // A running instance that hangs must not hang the launch too.
    const LRESULT sent = ::SendMessageTimeoutW(static_cast<HWND>(window), WM_COPYDATA, 0,
                                               reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG | SMTO_BLOCK,
                                               static_cast<UINT>(within.count()), &taken);
    // Zero from a timeout or a hung receiver is a failure. So is any answer other than TRUE, such
    // as guard_proc's FALSE for a malformed hand-over.
    return sent != 0 && taken == TRUE;
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::acquire(std::string_view identifier,
                                                                                 const Handover& mine,
                                                                                 OnHandover on_handover) {
    return acquire(guard_window_names(identifier), mine, std::move(on_handover));
}

std::expected<std::unique_ptr<InstanceGuard>, std::string> InstanceGuard::acquire(const GuardWindowNames& names,
                                                                                 const Handover& mine,
                                                                                 OnHandover on_handover) {
    const std::u16string& class_name = names.class_name;
    const std::u16string& title = names.title;
    // The lock lives until acquire returns, which is after ready.get(), so a concurrent launch
    // sees either no window and waits, or the finished window.
    LaunchLock lock(class_name);
    if (!lock.held()) return std::unexpected(os_error("guard lock", ::GetLastError()));

    if (HWND running = ::FindWindowW(wide(class_name), wide(title))) {
        // Before the hand-over: the running instance brings its window forward while handling it.
        (void)allow_foreground_of(running);
        if (send_handover(running, mine)) return std::unique_ptr<InstanceGuard>();
        return std::unexpected(std::string("the running instance did not take the hand-over"));
    }

    std::unique_ptr<InstanceGuard> guard(new InstanceGuard());
    guard->shared_ = std::make_shared<Shared>(Shared{std::move(on_handover), without_zero(class_name)});
    std::promise<std::expected<HWND, std::string>> made;
    auto ready = made.get_future();
    // The window belongs to the thread that makes it, which must then run its messages. The thread
    // owns the promise: set_value may still be returning when acquire goes on.
    try {
        // title is captured by value, a copy of names.title. The thread owns that copy and the
        // promise.
        guard->thread_ = std::thread([shared = guard->shared_, title, made = std::move(made)]() mutable {
            const HINSTANCE module = ::GetModuleHandleW(nullptr);
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = guard_proc;
            wc.hInstance = module;
            wc.lpszClassName = shared->class_name.c_str();
            // A class already registered in this process is reused, as when the guard is acquired
            // again.
            if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
                made.set_value(std::unexpected(os_error("guard window class", ::GetLastError())));
                return;
            }
            // WS_EX_TOOLWINDOW and a zero-sized WS_POPUP that is never shown keep the window
            // invisible. shared.get() becomes lpCreateParams for WM_NCCREATE.
            HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, shared->class_name.c_str(), wide(title), WS_POPUP, 0, 0, 0,
                                            0, nullptr, nullptr, module, shared.get());
            if (!window) {
                made.set_value(std::unexpected(os_error("guard window", ::GetLastError())));
                ::UnregisterClassW(shared->class_name.c_str(), module);
                return;
            }
            made.set_value(window);
            MSG msg;
            // GetMessageW answers 0 on WM_QUIT and -1 on error, and both end the loop.
            while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
                ::TranslateMessage(&msg);
                ::DispatchMessageW(&msg);
            }
            ::UnregisterClassW(shared->class_name.c_str(), module);
        });
    } catch (const std::system_error& e) {
        return std::unexpected(std::string("guard thread: ") + e.what());
    }
    // Blocks until the thread has either created the window or reported why not.
    auto window = ready.get();
    if (!window) {
        // The thread has already returned after its failed set_value, so the join cannot block for
        // long.
        guard->thread_.join();
        return std::unexpected(window.error());
    }
    guard->window_ = *window;
    return guard;
}

InstanceGuard::~InstanceGuard() {
    // The close reaches guard_proc on the guard's thread. DestroyWindow and PostQuitMessage then
    // end its loop, so the join below returns.
    if (window_) ::PostMessageW(static_cast<HWND>(window_), WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
}

}  // namespace lv::shell
