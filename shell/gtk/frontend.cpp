// The GTK 3 and WebKitGTK front end: the main loop and its hand-off, the display, the web views'
// context, the windows, the tray and the Secret Service.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <signal.h>

#include "shell/gtk/automation.hpp"
#include "shell/gtk/page_server.hpp"
#include "shell/gtk/shader_cache.hpp"
#include "shell/gtk/shell_state.hpp"

namespace lv::shell {
namespace {

void set_default_icon(std::span<const unsigned char> rgba) {
    if (rgba.size() != 16 * 16 * 4) return;
    auto* copy = new std::vector<unsigned char>(rgba.begin(), rgba.end());
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                               [](guchar*, gpointer d) { delete static_cast<std::vector<unsigned char>*>(d); },
                                               copy);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
}

// Website data in a folder that outlives the run: the page's local storage is kept there.
WebKitWebContext* new_web_context(const WebsiteFolder& site) {
    const std::string data_dir = site.name() + "/data", cache_dir = site.name() + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return context;
}

// Log-out and a closed terminal (SIGHUP), the system's or a user's stop (SIGTERM) and Ctrl-C in the
// terminal (SIGINT) end the session as the tray's "Выход" does, on the main loop; GLib's own handler
// is signal-safe. A second signal while the quit runs comes here again and finds it under way. A
// signal the program was started with ignored stays ignored (nohup, a shell's background job).
void end_session_on_signals(ShellCore& core) {
    if (!core.session_end) return;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction now {};
        if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
        g_unix_signal_add(
            signal,
            [](gpointer d) -> gboolean {
                auto& core = *static_cast<ShellCore*>(d);
                core.session_end(*core.app);
                return G_SOURCE_CONTINUE;
            },
            &core);
    }
}

}  // namespace

Frontend::Frontend(ShellCore& core) : state_(std::make_unique<ShellState>(core)) {}
Frontend::~Frontend() = default;

void Frontend::post(std::function<void()> job) {
    auto* p = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

bool Frontend::on_main_thread() const { return g_thread_self() == state_->main_thread; }

SecretStorage& Frontend::secrets() { return *state_->secrets; }

std::vector<std::string> Frontend::process_args(int argc, char** argv) const {
    std::vector<std::string> out;
    for (int i = 0; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

std::expected<std::filesystem::path, std::string> Frontend::app_data_dir(std::string_view identifier) const {
    const char* base = g_get_user_data_dir();
    if (!base || !*base) return std::unexpected(std::string("no user data folder"));
    return std::filesystem::path(base) / identifier;
}

std::expected<void, std::string> Frontend::start(int argc, char** argv) {
    state_->main_thread = g_thread_self();
    state_->automation = automation_requested(argc, argv);
    keep_shader_cache_off_a_full_disk();
    return {};
}

std::expected<void, std::string> Frontend::open_toolkit(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
    g_set_prgname(state_->core.config.identifier.c_str());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    set_default_icon(state_->core.config.default_window_icon);

    auto data_dir = app_data_dir(state_->core.config.identifier);
    state_->website = std::make_unique<WebsiteFolder>((data_dir ? *data_dir : std::filesystem::path(".")) / "webview");
    state_->context = new_web_context(*state_->website);
    serve_page_origin(state_->context, *state_);
    if (state_->automation) allow_automation(state_->context, *state_);
    state_->secrets = std::make_unique<SecretStore>(state_->core.config.identifier);
    return {};
}

std::expected<void, std::string> Frontend::make_windows() {
    for (const auto& wc : state_->core.config.windows) state_->windows[wc.label] = create_window(*state_, wc);
    return {};
}

std::expected<int, std::string> Frontend::run_loop() {
    // Only now: before set-up has run there is nothing to take down, and the default end serves.
    end_session_on_signals(state_->core);
    gtk_main();
    return state_->exit_code;
}

void Frontend::quit_loop(int code) {
    state_->exit_code = code;
    gtk_main_quit();
}

void Frontend::run_in_pages(const std::string& script) {
    for (auto& [label, w] : state_->windows)
        if (w->alive() && on_page_origin(w->view()))
            webkit_web_view_evaluate_javascript(w->view(), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                nullptr);
}

std::shared_ptr<Window> Frontend::get_window(std::string_view label) {
    auto it = state_->windows.find(std::string(label));
    if (it == state_->windows.end() || !it->second->alive()) return nullptr;
    return it->second;
}

std::expected<void, std::string> Frontend::build_tray(App& app, TrayIcon icon) {
    // The user's runtime folder, not the home: a home that is full or read-only must not keep the
    // program from starting. (Without XDG_RUNTIME_DIR the library answers the cache folder.)
    auto runtime = g_get_user_runtime_dir();
    auto tray = Tray::create(app, std::filesystem::path(runtime ? runtime : ".") / state_->core.config.identifier,
                            state_->core.config.identifier, std::move(icon));
    if (!tray) return std::unexpected(tray.error());
    state_->tray = std::move(*tray);
    return {};
}

// The tray icon leaves the panel; the windows are hidden.
void Frontend::cleanup() {
    state_->tray.reset();
    for (auto& [label, w] : state_->windows)
        if (w->alive()) gtk_widget_hide(GTK_WIDGET(w->gtk()));
}

}  // namespace lv::shell
