/*
 * Starts the GTK shell. Builder::run fills the one process-wide ShellState, then, in this order,
 * takes the single-instance guard, starts the components, opens the display and the web context,
 * makes the windows, watches the guard, runs the set-up and enters the main loop. post_main
 * carries work from any thread onto that loop. After a start, the process ends only through
 * end_process.
 */
#include "shell/desktop.hpp"

#include <gtk/gtk.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "shell/gtk/app.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/builtin_calls.hpp"
#include "shell/page_script.hpp"
#include "shell/gtk/page_server.hpp"
#include "shell/gtk/shell_state.hpp"

namespace lv::shell {

ShellState* g_shell = nullptr;

// The job is held on the heap. The idle source runs it once on the main loop, and its destroy
// notify frees it, also when the source goes without running.
void post_main(std::function<void()> job) {
    auto* p = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

namespace {

std::string self_path(std::string& error) {
    char buf[4096];
    // readlink writes no terminating NUL, so the length it answers builds the string; a failure
    // leaves the result empty with the reason in error.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        error = g_strerror(errno);
        return {};
    }
    return std::string(buf, size_t(n));
}

// A hand-over is read on a thread of its own, within the guard's bounds: a slow or stuck peer must
// never hold the window's thread. Only a finished hand-over reaches the main loop.
void watch_guard() {
    if (!g_shell->guard) return;
    g_unix_fd_add(
        g_shell->guard->fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer) -> gboolean {
            if (!g_shell->guard) return G_SOURCE_REMOVE;
            int conn = g_shell->guard->accept_peer();
            if (conn < 0) return G_SOURCE_CONTINUE;
            std::thread([conn] {
                auto h = InstanceGuard::receive(conn);
                if (!h) return;
                // Run on the main thread, where the second-instance handler gets the app with the
                // peer's arguments and folder.
                post_main([h = std::move(*h)]() mutable {
                    if (g_shell->second_instance) g_shell->second_instance(*g_shell->app, std::move(h.args), std::move(h.cwd));
                });
            }).detach();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

void set_default_icon(std::span<const unsigned char> rgba) {
    // Only a 16 by 16 RGBA image of 1024 bytes is taken; any other size leaves the default icon as
    // it is.
    if (rgba.size() != 16 * 16 * 4) return;
    auto* copy = new std::vector<unsigned char>(rgba.begin(), rgba.end());
    // The pixbuf reads the copy in place, 64 bytes a row, and its destroy callback frees the copy
    // when the last reference goes.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                               [](guchar*, gpointer d) { delete static_cast<std::vector<unsigned char>*>(d); },
                                               copy);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

// Website data in a folder that outlives the run: the page's local storage is kept there.
WebKitWebContext* new_web_context(const std::filesystem::path& site) {
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (site / "data").c_str(), "base-cache-directory", (site / "cache").c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

}  // namespace

std::expected<void, std::string> Builder::run(config::AppConfig config, int argc, char** argv) {
    // A second run in the same process is refused, since g_shell is process-wide.
    if (g_shell) return std::unexpected(std::string("the shell runs already"));
    auto* s = new ShellState();  // lives until the process ends
    g_shell = s;
    s->config = std::move(config);
    s->invoke = std::move(invoke_handler_);
    s->second_instance = std::move(second_instance_);
    s->app = make_app(*s);
    s->csp = config::csp_text(s->config.csp);
    // The page script is built before anything is opened, so its failure ends the run with nothing
    // to take down.
    auto script = page_script_with_calls(kPageScript, page_calls());
    if (!script) return std::unexpected(script.error());
    s->page_script = std::move(*script);
    s->main_thread = g_thread_self();
    for (int i = 0; i < argc; ++i) s->args.emplace_back(argv[i]);
    std::string exe = self_path(s->exe_error);
    if (!exe.empty()) s->exe_dir = std::filesystem::path(exe).parent_path();
    // Decided before the display and the web context exist, so inspector variables dropped here
    // are never seen by them.
    s->automation = automation_requested(argc, argv);

    if (s->second_instance) {
        Handover mine;
        for (int i = 0; i < argc; ++i) mine.args.emplace_back(argv[i]);
        std::error_code ec;
        mine.cwd = std::filesystem::current_path(ec).string();
        auto dir = InstanceGuard::socket_dir();
        if (!dir) return std::unexpected("single-instance: " + dir.error());
        auto guard = InstanceGuard::acquire(*dir, s->config.identifier + std::string(kGuardNameSuffix), mine);
        if (!guard) return std::unexpected("single-instance: " + guard.error());
        // Another instance runs and has our arguments: end before any window, log or clean-up.
        if (!*guard) ::_exit(0);
        s->guard = std::move(*guard);
    }

    // Components start before the display opens. Each gets its own section of the plugins object,
    // or null JSON when there is none, and the first failure ends the run with the component's
    // name.
    for (auto& [name, init] : components_) {
        const nlohmann::json section = s->config.plugins.contains(name) ? s->config.plugins[name] : nlohmann::json();
        if (auto ok = init(section, s->managed); !ok) return std::unexpected("component `" + name + "`: " + ok.error());
    }

    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
    g_set_prgname(s->config.identifier.c_str());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    set_default_icon(s->config.default_window_icon);

    auto data_dir = s->app->app_data_dir();
    s->context = new_web_context((data_dir ? *data_dir : std::filesystem::path(".")) / "webview");
    serve_page_origin(s->context);
    if (s->automation) allow_automation(s->context);
    s->secrets = std::make_unique<SecretStore>(s->config.identifier);

    // Windows are keyed by label, so a later window with a repeated label takes the earlier one's
    // entry.
    for (const auto& wc : s->config.windows) s->windows[wc.label] = create_window(wc);
    watch_guard();

    if (setup_) {
        if (auto ok = setup_(*s->app); !ok) {
            std::fprintf(stderr, "ошибка настройки приложения: %s\n", ok.error().c_str());
            // A failed set-up still goes through end_process, so the guard's socket is closed
            // before the process ends.
            end_process(101);
        }
    }
    gtk_main();
    // The code is the one the App's exit stored before it quit the loop; end_process does not
    // return.
    end_process(s->exit_code);
}

}  // namespace lv::shell
