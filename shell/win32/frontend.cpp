// The Win32 front end: the main thread's message loop and its queue, COM, the frameless windows with
// the page in WebView2, the tray and the Credential Manager.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "engine/src/sys/wide_text.hpp"
#include "shell/assets.hpp"
#include "shell/page_dispatch.hpp"
#include "shell/page_protocol.hpp"
#include "shell/win32/shell_state.hpp"
#include "shell/win32/view_host_win32.hpp"

namespace lv::shell {
namespace {

constexpr UINT kRunQueue = WM_APP + 0x20;

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* state = reinterpret_cast<ShellState*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (message != kRunQueue || !state) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    state->run_queue();
    return 0;
}

// A message-only window of the main thread: jobs posted to it also run while a menu or a window
// move holds the thread in a loop of the system's.
std::expected<HWND, std::string> make_queue_window(ShellState& state) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = queue_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"lv-shell-queue";
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected("main queue: error " + std::to_string(::GetLastError()));
    HWND hwnd =
        ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, &state);
    if (!hwnd) return std::unexpected("main queue: error " + std::to_string(::GetLastError()));
    return hwnd;
}

}  // namespace

std::unique_ptr<Frontend> make_frontend(ShellCore& core) { return std::make_unique<ShellState>(core); }

void ShellState::post(std::function<void()> job) {
    if (!queue_window_) return;
    {
        std::lock_guard hold(queue_mutex_);
        queue_.push_back(std::move(job));
    }
    ::PostMessageW(queue_window_, kRunQueue, 0, 0);
}

void ShellState::run_queue() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard hold(queue_mutex_);
        jobs.swap(queue_);
    }
    for (auto& job : jobs) job();
}

// The command line as the system has it (UTF-16), not the C runtime's code-page copy.
std::vector<std::string> ShellState::process_args(int, char**) const {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; wide && i < count; ++i) out.push_back(sys::narrow_lossy(wide[i]));
    if (wide) ::LocalFree(wide);
    return out;
}

std::expected<std::filesystem::path, std::string> ShellState::app_data_dir(std::string_view identifier) const {
    PWSTR folder = nullptr;
    HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
    if (FAILED(hr) || !folder) {
        if (folder) ::CoTaskMemFree(folder);
        return std::unexpected("no roaming data folder: " + hresult_text(hr));
    }
    std::filesystem::path base(folder);
    ::CoTaskMemFree(folder);
    return base / sys::widen(std::string(identifier));
}

std::expected<void, std::string> ShellState::start(int, char**) {
    main_thread_ = ::GetCurrentThreadId();
    auto queue = make_queue_window(*this);
    if (!queue) return std::unexpected(queue.error());
    queue_window_ = *queue;
    return {};
}

std::expected<void, std::string> ShellState::open_toolkit(int, char**) {
    // WebView2 wants a single-threaded apartment on the window's thread.
    if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
        return std::unexpected("COM: " + hresult_text(hr));
    secrets_ = std::make_unique<SecretStore>(core.config.identifier);
    return {};
}

std::expected<void, std::string> ShellState::make_windows() {
    for (const auto& wc : core.config.windows) {
        auto window = Win32Window::create(wc, core.config.default_window_icon);
        if (!window) return std::unexpected("window `" + wc.label + "`: " + window.error());
        auto w = std::make_unique<ShellWindow>();
        w->window = std::move(*window);
        ShellWindow* raw = w.get();
        host_view(*w->window, [raw] { return raw->view.get(); });
        windows_[wc.label] = std::move(w);
        start_web_view(*raw, wc);
    }
    return {};
}

// A failure to make a web view stops the shell's loop with the reason.
void ShellState::fail_start(std::string why) {
    if (!start_failure_) start_failure_ = std::move(why);
    ::PostQuitMessage(101);
}

// Starts making the window's web view; the window is shown once its page can come.
void ShellState::start_web_view(ShellWindow& w, const config::WindowConfig& wc) {
    auto loader = find_webview_loader(core.exe_dir ? *core.exe_dir : std::filesystem::path());
    if (!loader) return fail_start(loader.error());
    auto data = app_data_dir(core.config.identifier);
    WebViewSetup setup;
    setup.parent = w.window->hwnd();
    setup.bounds = rect_of(w.window->view_area());
    setup.ground = kWindowGround;
    setup.user_data = (data ? *data : std::filesystem::path(".")) / "webview";
    setup.start_path = wc.url;
    setup.document_script = core.page_script;
    setup.channel_key = channel_key();
    setup.serve = [this](std::string_view path) { return serve_page_file(core.config.files, path, core.csp); };
    ShellWindow* target = &w;  // windows live as long as the shell
    setup.on_call = [this, target](std::string_view call, bool local, std::shared_ptr<Reply> reply) {
        take_page_call(core, *target, target->window->label(), local, call, reply);
    };
    setup.post = [this](std::function<void()> job) { post(std::move(job)); };
    WebView::create(*loader, std::move(setup), [this, target](std::expected<std::unique_ptr<WebView>, std::string> made) {
        if (!made) return fail_start(made.error());
        target->view = std::move(*made);
        (void)target->window->show();
        // Coming to the front gives the window the keyboard, which hands it on to the page; a
        // window that had it already hands it on here.
        (void)target->window->set_focus();
        if (target->window->is_focused()) target->view->move_focus();
    });
}

std::expected<int, std::string> ShellState::run_loop() {
    if (!start_failure_) {
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (start_failure_) return std::unexpected(*start_failure_);
    return exit_code_;
}

void ShellState::quit_loop(int code) {
    exit_code_ = code;
    ::PostQuitMessage(code);
}

void ShellState::run_in_pages(const std::string& script) {
    for (auto& [label, w] : windows_)
        if (w->view) w->view->run_script(script);
}

std::shared_ptr<Window> ShellState::get_window(std::string_view label) {
    auto it = windows_.find(std::string(label));
    if (it == windows_.end() || !it->second->window->alive()) return nullptr;
    return it->second->window;
}

std::expected<void, std::string> ShellState::build_tray(App& app, TrayIcon icon) {
    auto tray = Win32Tray::create(app, std::move(icon));
    if (!tray) return std::unexpected(tray.error());
    tray_ = std::move(*tray);
    return {};
}

// The tray icon leaves the taskbar, the windows are hidden and their views closed.
void ShellState::cleanup() {
    // Also from within the tray's own menu, when the update's clean-up runs while it is open.
    Win32Tray::release(std::move(tray_));
    for (auto& [label, w] : windows_) {
        w->view.reset();
        if (w->window->alive()) (void)w->window->hide();
    }
}

}  // namespace lv::shell
