#include "shell/gtk/app.hpp"

#include <unistd.h>

#include <cstdio>

#include "engine/src/sys/process.hpp"
#include "shell/events.hpp"
#include "shell/gtk/page_server.hpp"
#include "shell/gtk/shell_state.hpp"

namespace lv::shell {
namespace {

class DesktopApp : public App {
public:
    explicit DesktopApp(ShellState& s) : s_(s) {}

    void emit_all(std::string_view event, std::string payload_json) override {
        auto script = event_script(event, payload_json);
        if (!script) return;
        post_main([text = std::move(*script)] {
            if (!g_shell) return;
            for (auto& [label, w] : g_shell->windows)
                if (w->alive() && on_page_origin(w->view()))
                    webkit_web_view_evaluate_javascript(w->view(), text.c_str(), -1, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr);
        });
    }
    void exit(int code) override {
        post_main([code] {
            g_shell->exit_code = code;
            gtk_main_quit();
        });
    }
    void cleanup_before_exit() override;
    std::vector<std::string> process_args() override { return s_.args; }
    ManagedState& state() override { return s_.managed; }

    std::string identifier() const override { return s_.config.identifier; }
    std::expected<std::filesystem::path, std::string> executable_dir() const override {
        if (s_.exe_dir.empty()) return std::unexpected(s_.exe_error);
        return s_.exe_dir;
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        const char* base = g_get_user_data_dir();
        if (!base || !*base) return std::unexpected(std::string("no user data folder"));
        return std::filesystem::path(base) / s_.config.identifier;
    }
    std::vector<unsigned char> default_window_icon() const override {
        return {s_.config.default_window_icon.begin(), s_.config.default_window_icon.end()};
    }
    std::shared_ptr<Window> get_window(std::string_view label) override {
        auto it = s_.windows.find(std::string(label));
        if (it == s_.windows.end() || !it->second->alive()) return nullptr;
        return it->second;
    }
    std::expected<void, std::string> build_tray(TrayIcon icon) override {
        // The user's runtime folder, not the home: a home that is full or read-only must not keep the
        // program from starting. (Without XDG_RUNTIME_DIR the library answers the cache folder.)
        auto runtime = g_get_user_runtime_dir();
        auto tray = TrayIndicator::create(*this, std::filesystem::path(runtime ? runtime : ".") / s_.config.identifier,
                                          s_.config.identifier, std::move(icon));
        if (!tray) return std::unexpected(tray.error());
        s_.tray = std::move(*tray);
        return {};
    }

private:
    ShellState& s_;
};

void DesktopApp::cleanup_before_exit() {
    if (g_thread_self() == s_.main_thread) return run_cleanup();
    // GTK belongs to the main thread: the clean-up runs there, and this thread waits a bounded time.
    struct Done {
        GMutex mutex;
        GCond cond;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    g_mutex_init(&done->mutex);
    g_cond_init(&done->cond);
    post_main([done] {
        run_cleanup();
        g_mutex_lock(&done->mutex);
        done->done = true;
        g_cond_signal(&done->cond);
        g_mutex_unlock(&done->mutex);
    });
    gint64 until = g_get_monotonic_time() + 3 * G_TIME_SPAN_SECOND;
    g_mutex_lock(&done->mutex);
    while (!done->done)
        if (!g_cond_wait_until(&done->cond, &done->mutex, until)) break;
    g_mutex_unlock(&done->mutex);
}

}  // namespace

std::unique_ptr<App> make_app(ShellState& state) { return std::make_unique<DesktopApp>(state); }

// The guard's socket goes, so a new launch starts at once; the tray icon leaves the panel.
void run_cleanup() {
    if (!g_shell || g_shell->cleaned.exchange(true)) return;
    if (g_shell->guard) g_shell->guard->close();
    g_shell->tray.reset();
    for (auto& [label, w] : g_shell->windows)
        if (w->alive()) gtk_widget_hide(GTK_WIDGET(w->gtk()));
}

void end_process(int code) {
    run_cleanup();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads of the program may still run: end without running static destructors; the
    // program's children (a hung tool among them) end with it.
    sys::end_process(code);
}

}  // namespace lv::shell
