#include "shell/gtk/window.hpp"

#include "engine/src/sys/log.hpp"
#include "shell/gtk/automation.hpp"
#include "shell/gtk/page_channel.hpp"
#include "shell/gtk/page_server.hpp"
#include "shell/gtk/shell_state.hpp"
#include "shell/window_frame.hpp"

namespace lv::shell {
namespace {

// The edges that resize the window, inside it: the toolkit draws no border of its own.
constexpr double kResizeBorder = 6;
constexpr GdkRGBA kViewGround = {kPageGround.red / 255.0, kPageGround.green / 255.0, kPageGround.blue / 255.0, 1.0};

std::unexpected<std::string> gone() { return std::unexpected(std::string("the window is gone")); }

GdkWindowEdge gdk_edge(Edge edge) {
    switch (edge) {
        case Edge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case Edge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case Edge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
        case Edge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case Edge::North: return GDK_WINDOW_EDGE_NORTH;
        case Edge::South: return GDK_WINDOW_EDGE_SOUTH;
        case Edge::West: return GDK_WINDOW_EDGE_WEST;
        default: return GDK_WINDOW_EDGE_EAST;
    }
}

gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->press_button = event->button;
    w->press_x = event->x_root;
    w->press_y = event->y_root;
    w->press_time = event->time;
    // No system frame: the window's edges resize it, as a frame's would.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && !gtk_window_is_maximized(w->gtk())) {
        const Edge edge = edge_at(event->x, event->y, gtk_widget_get_allocated_width(widget),
                                  gtk_widget_get_allocated_height(widget),
                                  {kResizeBorder, kResizeBorder, kResizeBorder, kResizeBorder});
        if (edge != Edge::None) {
            gtk_window_begin_resize_drag(w->gtk(), gdk_edge(edge), int(event->button), int(event->x_root),
                                         int(event->y_root), event->time);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<ShellWindow*>(data)->press_button = 0;
    return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    bool prevented = false;
    WindowEvent e;
    e.kind = WindowEvent::Kind::CloseRequested;
    e.prevent_close = [&prevented] { prevented = true; };
    w->dispatch(e);
    return prevented ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    WindowEvent e;
    e.kind = WindowEvent::Kind::Destroyed;
    w->dispatch(e);
    w->forget();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<ShellWindow*>(data)->window_state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Focused;
    static_cast<ShellWindow*>(data)->dispatch(e);
    return FALSE;
}

// The view's own menu (Back, Forward, Stop, Reload, in English) is not the program's: "Reload"
// would start the page anew and lose what it knows of the connection.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;
}

constexpr std::string_view kPageEndedLine = "процесс страницы завершился — загружаем страницу снова";
constexpr std::string_view kPageGivenUpLine = "процесс страницы завершается снова и снова — страницу больше не загружаем";

void tell_page_given_up(ShellWindow& w) {
    GtkWidget* box = gtk_message_dialog_new(w.alive() ? w.gtk() : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                            GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s", kPageGivenUp.data());
    gtk_window_set_title(GTK_WINDOW(box), w.shell().core.config.product_name.c_str());
    g_signal_connect(box, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(box);
}

// Without this the window stays blank and no page call is ever answered again. The page comes
// back on a new process, a bounded number of times.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    switch (w->page_restarts.on_lost(exit_has_begun(w->shell().core))) {
        case PageRestarts::Step::Restart:
            sys::log_line(kPageEndedLine);
            webkit_web_view_load_uri(view, w->page_url.c_str());
            break;
        case PageRestarts::Step::GiveUp:
            sys::log_line(kPageGivenUpLine);
            tell_page_given_up(*w);
            break;
        case PageRestarts::Step::Nothing:
            break;
    }
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    if (w->shell().automation) return end_automation_session(w->shell());
    if (w->alive()) gtk_window_close(w->gtk());
}

}  // namespace

std::expected<void, std::string> ShellWindow::show() {
    if (!alive()) return gone();
    gtk_widget_show(window_);
    return {};
}

std::expected<void, std::string> ShellWindow::unminimize() {
    if (!alive()) return gone();
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

std::expected<void, std::string> ShellWindow::set_focus() {
    if (!alive()) return gone();
    gtk_window_present(GTK_WINDOW(window_));
    return {};
}

std::shared_ptr<ShellWindow> create_window(ShellState& shell, const config::WindowConfig& wc) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    if (wc.min_width > 0 || wc.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = wc.min_width;
        hints.min_height = wc.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (wc.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);

    WebKitUserContentManager* content = new_page_content(shell.core.page_script);
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", shell.automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    webkit_web_view_set_background_color(view, &kViewGround);

    auto w = std::make_shared<ShellWindow>(shell, wc.label, window, view);
    ShellWindow* raw = w.get();
    connect_page_channel(content, raw);
    g_object_unref(content);
    keep_on_page_origin(view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), raw);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), raw);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    w->page_url = std::string(kOriginPrefix) + wc.url;
    webkit_web_view_load_uri(view, w->page_url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return w;
}

}  // namespace lv::shell
