// The shell on Windows: the single-instance guard, the frameless window `main` with the page in
// WebView2, the tray and the Credential Manager, on the main thread's message loop.
#include "shell/desktop.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <condition_variable>
#include <cstdio>

#include "engine/src/sys/log.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/wide_text.hpp"
#include "shell/builtin_calls.hpp"
#include "shell/events.hpp"
#include "shell/page_dispatch.hpp"
#include "shell/page_protocol.hpp"
#include "shell/page_script.hpp"
#include "shell/win32/shell_state_win32.hpp"
#include "shell/win32/view_host_win32.hpp"

namespace lv::shell {

Win32Shell* g_shell = nullptr;

namespace {

constexpr UINT kRunQueue = WM_APP + 0x20;

void run_cleanup();

LRESULT CALLBACK queue_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message != kRunQueue || !g_shell) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard hold(g_shell->queue_mutex);
        jobs.swap(g_shell->queue);
    }
    for (auto& job : jobs) job();
    return 0;
}

// A message-only window of the main thread: jobs posted to it also run while a menu or a window
// move holds the thread in a loop of the system's.
std::expected<HWND, std::string> make_queue_window() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = queue_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"lv-shell-queue";
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected("main queue: error " + std::to_string(::GetLastError()));
    HWND hwnd = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!hwnd) return std::unexpected("main queue: error " + std::to_string(::GetLastError()));
    return hwnd;
}

// The command line as the system has it (UTF-16), not the C runtime's code-page copy.
std::vector<std::string> command_line_args() {
    int count = 0;
    LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    for (int i = 0; wide && i < count; ++i) out.push_back(sys::narrow_lossy(wide[i]));
    if (wide) ::LocalFree(wide);
    return out;
}

class Win32App : public App {
public:
    explicit Win32App(Win32Shell& s) : s_(s) {}

    void emit_all(std::string_view event, std::string payload_json) override {
        auto script = event_script(event, payload_json);
        if (!script) return;
        post_main([text = std::move(*script)] {
            for (auto& [label, w] : g_shell->windows)
                if (w->view) w->view->run_script(text);
        });
    }
    void exit(int code) override {
        post_main([code] {
            g_shell->exit_code = code;
            ::PostQuitMessage(code);
        });
    }
    void cleanup_before_exit() override {
        if (::GetCurrentThreadId() == s_.main_thread) return run_cleanup();
        // The windows and the tray belong to the main thread: the clean-up runs there, and this
        // thread waits a bounded time.
        struct Done {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        post_main([done] {
            run_cleanup();
            std::lock_guard hold(done->mutex);
            done->done = true;
            done->cv.notify_all();
        });
        std::unique_lock hold(done->mutex);
        done->cv.wait_for(hold, std::chrono::seconds(3), [&] { return done->done; });
    }
    std::vector<std::string> process_args() override { return s_.args; }
    ManagedState& state() override { return s_.managed; }

    std::string identifier() const override { return s_.config.identifier; }
    std::expected<std::filesystem::path, std::string> executable_dir() const override {
        if (s_.exe_dir.empty()) return std::unexpected(std::string("no executable path"));
        return s_.exe_dir;
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        PWSTR folder = nullptr;
        HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
        if (FAILED(hr) || !folder) {
            if (folder) ::CoTaskMemFree(folder);
            return std::unexpected("no roaming data folder: " + hresult_text(hr));
        }
        std::filesystem::path base(folder);
        ::CoTaskMemFree(folder);
        return base / sys::widen(s_.config.identifier);
    }
    std::vector<unsigned char> default_window_icon() const override {
        return {s_.config.default_window_icon.begin(), s_.config.default_window_icon.end()};
    }
    std::shared_ptr<Window> get_window(std::string_view label) override {
        auto it = s_.windows.find(std::string(label));
        if (it == s_.windows.end() || !it->second->window->alive()) return nullptr;
        return it->second->window;
    }
    std::expected<void, std::string> build_tray(TrayIcon icon) override {
        auto tray = Win32Tray::create(*this, std::move(icon));
        if (!tray) return std::unexpected(tray.error());
        s_.tray = std::move(*tray);
        return {};
    }

private:
    Win32Shell& s_;
};

// The tray icon leaves the taskbar, the guard's window goes (a new launch starts at once), the
// windows are hidden and their views closed.
void run_cleanup() {
    if (!g_shell || g_shell->cleaned.exchange(true)) return;
    // Also from within the tray's own menu, when the update's clean-up runs while it is open.
    Win32Tray::release(std::move(g_shell->tray));
    g_shell->guard.reset();
    for (auto& [label, w] : g_shell->windows) {
        w->view.reset();
        if (w->window->alive()) (void)w->window->hide();
    }
}

// Starts making the window's web view; the window is shown once its page can come. A failure stops
// the shell's loop with the reason.
void start_web_view(ShellWindow& w, const config::WindowConfig& wc) {
    auto fail = [](std::string why) {
        if (!g_shell->start_failure) g_shell->start_failure = std::move(why);
        ::PostQuitMessage(101);
    };
    auto loader = find_webview_loader(g_shell->exe_dir);
    if (!loader) return fail(loader.error());
    auto data = g_shell->app->app_data_dir();
    WebViewSetup setup;
    setup.parent = w.window->hwnd();
    setup.bounds = rect_of(w.window->view_area());
    setup.ground = kPageGround;
    setup.user_data = (data ? *data : std::filesystem::path(".")) / "webview";
    setup.start_path = wc.url;
    setup.document_script = g_shell->page_script;
    setup.channel_key = channel_key();
    setup.serve = [](std::string_view path) { return serve_page_file(g_shell->config.files, path, g_shell->csp); };
    ShellWindow* target = &w;  // windows live as long as the shell
    setup.on_call = [target](std::string_view call, bool local, std::shared_ptr<Reply> reply) {
        take_page_call(*g_shell, *target, target->window->label(), local, call, reply);
    };
    setup.post = post_main;
    WebView::create(*loader, std::move(setup), [target, fail](std::expected<std::unique_ptr<WebView>, std::string> made) {
        if (!made) return fail(made.error());
        target->view = std::move(*made);
        (void)target->window->show();
        // Coming to the front gives the window the keyboard, which hands it on to the page; a
        // window that had it already hands it on here.
        (void)target->window->set_focus();
        if (target->window->is_focused()) target->view->move_focus();
    });
}

}  // namespace

void post_main(std::function<void()> job) {
    if (!g_shell || !g_shell->queue_window) return;
    {
        std::lock_guard hold(g_shell->queue_mutex);
        g_shell->queue.push_back(std::move(job));
    }
    ::PostMessageW(g_shell->queue_window, kRunQueue, 0, 0);
}

std::expected<void, std::string> Builder::run(config::AppConfig config, int, char**) {
    if (g_shell) return std::unexpected(std::string("the shell runs already"));
    auto* s = new Win32Shell();  // lives until the process ends
    g_shell = s;
    s->config = std::move(config);
    s->invoke = std::move(invoke_handler_);
    s->second_instance = std::move(second_instance_);
    s->app = std::make_unique<Win32App>(*s);
    s->csp = config::csp_text(s->config.csp);
    auto script = page_script_with_calls(kPageScript, page_calls());
    if (!script) return std::unexpected(script.error());
    s->page_script = page_script_with_key(std::move(*script), channel_key());
    s->main_thread = ::GetCurrentThreadId();
    s->args = command_line_args();
    if (auto exe = sys::current_exe()) s->exe_dir = exe->parent_path();
    auto queue = make_queue_window();
    if (!queue) return std::unexpected(queue.error());
    s->queue_window = *queue;

    if (s->second_instance) {
        Handover mine;
        mine.args = s->args;
        std::error_code ec;
        mine.cwd = sys::narrow_lossy(std::filesystem::current_path(ec).wstring());
        const GuardWindowNames names = guard_window_names(s->config.identifier);
        auto guard = GuardWindow::acquire(names.class_name, names.title, mine,
                                          [](Handover h) {
                                              post_main([h = std::move(h)]() mutable {
                                                  if (g_shell->second_instance)
                                                      g_shell->second_instance(*g_shell->app, std::move(h.args),
                                                                               std::move(h.cwd));
                                              });
                                          });
        if (!guard) return std::unexpected("single-instance: " + guard.error());
        // Another instance runs and has our arguments: end before any window, log or clean-up.
        if (!*guard) sys::end_process(0);
        s->guard = std::move(*guard);
    }

    for (auto& [name, init] : components_) {
        const nlohmann::json section = s->config.plugins.contains(name) ? s->config.plugins[name] : nlohmann::json();
        if (auto ok = init(section, s->managed); !ok) return std::unexpected("component `" + name + "`: " + ok.error());
    }

    // WebView2 wants a single-threaded apartment on the window's thread.
    if (HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(hr))
        return std::unexpected("COM: " + hresult_text(hr));
    s->secrets = std::make_unique<SecretStore>(s->config.identifier);

    for (const auto& wc : s->config.windows) {
        auto window = Win32Window::create(wc, s->config.default_window_icon);
        if (!window) return std::unexpected("window `" + wc.label + "`: " + window.error());
        auto w = std::make_unique<ShellWindow>();
        w->window = std::move(*window);
        ShellWindow* raw = w.get();
        host_view(*w->window, [raw] { return raw->view.get(); });
        s->windows[wc.label] = std::move(w);
        start_web_view(*raw, wc);
    }

    if (setup_) {
        if (auto ok = setup_(*s->app); !ok) {
            std::fprintf(stderr, "ошибка настройки приложения: %s\n", ok.error().c_str());
            std::fflush(stderr);
            run_cleanup();
            sys::end_process(101);
        }
    }

    if (!s->start_failure) {
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
    }
    // A shell without its web view cannot start: nothing of it stays.
    if (s->start_failure) {
        run_cleanup();
        return std::unexpected(*s->start_failure);
    }
    run_cleanup();
    std::fflush(stdout);
    std::fflush(stderr);
    sys::end_process(s->exit_code);
}

}  // namespace lv::shell
