// The Win32 front end: the main thread's message loop and its queue, COM, the frameless windows with
// the page in WebView2, the tray and the Credential Manager.
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "engine/src/sys/wide_text.hpp"
#include "shell/assets.hpp"
#include "shell/page_dispatch.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_restarts.hpp"
#include "shell/win32/session_end.hpp"
#include "shell/win32/shell_state.hpp"
#include "shell/win32/view_host.hpp"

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

Frontend::Frontend(ShellCore& core) : state_(std::make_unique<ShellState>(core)) {}
Frontend::~Frontend() = default;

void Frontend::post(std::function<void()> job) {
    if (!state_->queue_window) return;
    {
        std::lock_guard hold(state_->queue_mutex);
        state_->queue.push_back(std::move(job));
    }
    ::PostMessageW(state_->queue_window, kRunQueue, 0, 0);
}

bool Frontend::on_main_thread() const { return ::GetCurrentThreadId() == state_->main_thread; }

SecretStorage& Frontend::secrets() { return *state_->secrets; }

void ShellState::run_queue() {
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard hold(queue_mutex);
        jobs.swap(queue);
    }
    for (auto& job : jobs) job();
}

// The command line as the system has it (UTF-16), not the C runtime's code-page copy.
std::vector<std::string> Frontend::process_args(int, char**) const {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; wide && i < count; ++i) out.push_back(sys::narrow_lossy(wide[i]));
    if (wide) ::LocalFree(wide);
    return out;
}

std::expected<std::filesystem::path, std::string> Frontend::app_data_dir(std::string_view identifier) const {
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

std::expected<void, std::string> Frontend::start(int, char**) {
    state_->main_thread = ::GetCurrentThreadId();
    auto queue = make_queue_window(*state_);
    if (!queue) return std::unexpected(queue.error());
    state_->queue_window = *queue;
    return {};
}

std::expected<void, std::string> Frontend::open_toolkit(int, char**) {
    // WebView2 wants a single-threaded apartment on the window's thread.
    if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
        return std::unexpected("COM: " + hresult_text(hr));
    state_->secrets = std::make_unique<SecretStore>(state_->core.config.identifier);
    return {};
}

// A window is made with its view: set-up (the tray icon first) runs once every page can come, so a
// start that cannot make its view stops before anything of it has shown.
std::expected<void, std::string> Frontend::make_windows() {
    state_->making_windows = true;
    std::optional<std::string> failure;
    for (const auto& wc : state_->core.config.windows) {
        auto window = FramelessWindow::create(wc, state_->core.config.default_window_icon);
        if (!window) {
            failure = "window `" + wc.label + "`: " + window.error();
            break;
        }
        auto w = std::make_shared<ShellWindow>(std::move(*window));
        ShellWindow* raw = w.get();
        host_view(*w->frame, [raw] { return raw->view.get(); });
        ShellState* st = state_.get();
        w->frame->on_session_end([st] {
            if (!st->core.session_end) return;
            end_session([st] { st->core.session_end(*st->core.app); }, [st](int code) { end_process(st->core, code); });
        });
        state_->windows[wc.label] = std::move(w);
        state_->start_web_view(*raw, wc);
    }
    if (!state_->wait_for_views()) {
        state_->start_given_up = true;
        if (!state_->start_failure) state_->start_failure = std::string(kViewStartTimedOut);
    }
    state_->making_windows = false;
    if (!failure) failure = state_->start_failure;
    if (!failure) return {};
    // No window stays to be shown: a second launch meanwhile hands over to this process, which is
    // ending with the reason.
    state_->windows.clear();
    return std::unexpected(*failure);
}

bool ShellState::wait_for_views() {
    using clock = std::chrono::steady_clock;
    const auto until = clock::now() + view_wait;
    MSG msg;
    while (views_coming > 0) {
        if (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT) {
                ::PostQuitMessage(int(msg.wParam));  // the loop's to take
                return true;
            }
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
            continue;
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock::now());
        if (left.count() <= 0) return false;
        (void)::MsgWaitForMultipleObjectsEx(0, nullptr, DWORD(left.count()), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return true;
}

void ShellState::fail_start(std::string why) {
    if (!start_failure) start_failure = std::move(why);
    // While the windows are made their wait ends by itself; a quit left waiting would close the box
    // that tells the user why at once.
    if (!making_windows) ::PostQuitMessage(101);
}

void ShellState::start_web_view(ShellWindow& w, const config::WindowConfig& wc) {
    ++views_coming;
    auto loader = environment_entry ? std::expected<CreateWebViewEnvironment, std::string>(environment_entry)
                                    : find_webview_loader(core.exe_dir ? *core.exe_dir : std::filesystem::path());
    if (!loader) {
        --views_coming;
        return fail_start(explain_view_failure(loader.error()));
    }
    auto data = web_view_data_folder(core.config.identifier);
    if (!data) {
        --views_coming;
        return fail_start(data.error());
    }
    WebViewSetup setup;
    setup.parent = w.frame->hwnd();
    setup.bounds = rect_of(w.frame->view_area());
    setup.ground = kWindowGround;
    setup.user_data = *data;
    setup.start_path = wc.url;
    setup.document_script = core.page_script;
    setup.channel_key = channel_key();
    setup.serve = [this](std::string_view path) { return serve_page_file(core.config.files, path, core.csp); };
    ShellWindow* target = &w;  // windows live as long as the shell
    setup.on_call = [this, target](std::string_view call, bool local, std::shared_ptr<Reply> reply) {
        take_page_call(core, *target, target->label(), local, call, reply);
    };
    setup.post = [this](std::function<void()> job) { core.frontend->post(std::move(job)); };
    setup.exiting = [this] { return exit_has_begun(core); };
    // A box of the system's: the page that would tell it is what is gone. Its own loop keeps the
    // tray answering while it is up.
    setup.given_up = [this, target] {
        ::MessageBoxW(target->alive() ? target->frame->hwnd() : nullptr, sys::widen(std::string(kPageGivenUp)).c_str(),
                      sys::widen(core.config.product_name).c_str(), MB_OK | MB_ICONERROR);
    };
    WebView::create(*loader, std::move(setup), [this, label = w.label()](std::expected<std::unique_ptr<WebView>, std::string> made) {
        --views_coming;
        // The start has stopped with its reason and its windows are gone; the view goes with this.
        if (start_given_up) return;
        if (!made) return fail_start(explain_view_failure(made.error()));
        auto found = windows.find(label);
        if (found == windows.end()) return;
        found->second->view = std::move(*made);
        // Shown by the loop, after set-up: the tray icon is there first, and the window never stands
        // unanswered while set-up works.
        core.frontend->post([this, label] {
            auto it = windows.find(label);
            if (it == windows.end() || !it->second->alive() || !it->second->view) return;
            ShellWindow& shown = *it->second;
            (void)shown.frame->show();
            // Coming to the front gives the window the keyboard, which hands it on to the page; a
            // window that had it already hands it on here.
            (void)shown.frame->set_focus();
            if (shown.frame->is_focused()) shown.view->move_focus();
        });
    });
}

std::expected<int, std::string> Frontend::run_loop() {
    if (!state_->start_failure) {
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    if (state_->start_failure) return std::unexpected(*state_->start_failure);
    return state_->exit_code;
}

void Frontend::quit_loop(int code) {
    state_->exit_code = code;
    ::PostQuitMessage(code);
}

void Frontend::run_in_pages(const std::string& script) {
    for (auto& [label, w] : state_->windows)
        if (w->view) w->view->run_script(script);
}

std::shared_ptr<Window> Frontend::get_window(std::string_view label) {
    auto it = state_->windows.find(std::string(label));
    if (it == state_->windows.end() || !it->second->alive()) return nullptr;
    return it->second;
}

std::expected<void, std::string> Frontend::build_tray(App& app, TrayIcon icon) {
    auto tray = Tray::create(app, std::move(icon));
    if (!tray) return std::unexpected(tray.error());
    state_->tray = std::move(*tray);
    return {};
}

// The tray icon leaves the taskbar, the windows are hidden and their views closed.
void Frontend::cleanup() {
    // Also from within the tray's own menu, when the update's clean-up runs while it is open.
    Tray::release(std::move(state_->tray));
    for (auto& [label, w] : state_->windows) {
        w->view.reset();
        if (w->alive()) (void)w->frame->hide();
    }
}

}  // namespace lv::shell
