// The built-in calls that the GTK front end carries out on its window and its protected storage.
#include "shell/builtin_calls.hpp"
#include "shell/gtk/shell_state.hpp"

namespace lv::shell::frontend {
namespace {

// Every call below acts on the GtkWindow of the window the call came from.
GtkWindow* gtk(const CallContext& c) { return c.window.gtk(); }

}  // namespace

void minimize(const CallContext& c) {
    gtk_window_iconify(gtk(c));
    done(c);
}
void close_window(const CallContext& c) {
    gtk_window_close(gtk(c));
    done(c);
}
void hide(const CallContext& c) {
    gtk_widget_hide(GTK_WIDGET(gtk(c)));
    done(c);
}
void show(const CallContext& c) {
    gtk_widget_show(GTK_WIDGET(gtk(c)));
    done(c);
}
void maximize(const CallContext& c) {
    gtk_window_maximize(gtk(c));
    done(c);
}
void unmaximize(const CallContext& c) {
    gtk_window_unmaximize(gtk(c));
    done(c);
}
void unminimize(const CallContext& c) {
    gtk_window_deiconify(gtk(c));
    done(c);
}

// The press fields hold the page's last button press. The move drag is started with that button,
// position and time, so GTK can tie it to the press in progress.
void start_dragging(const CallContext& c) {
    const ShellWindow& w = c.window;
    if (w.press_button == 0) return c.reply->reject("no mouse button is pressed");
    gtk_window_begin_move_drag(gtk(c), int(w.press_button), int(w.press_x), int(w.press_y), w.press_time);
    done(c);
}

// An unmaximized window that is not resizable is left as it is, and the call still completes.
void toggle_maximize(const CallContext& c) {
    if (gtk_window_is_maximized(gtk(c)))
        gtk_window_unmaximize(gtk(c));
    else if (gtk_window_get_resizable(gtk(c)))
        gtk_window_maximize(gtk(c));
    done(c);
}

// The window's smallest size still holds: GTK keeps a request within the size hints.
void set_size(const CallContext& c) {
    // When size_args answers nothing, this call neither resizes nor sends done.
    auto size = size_args(c);
    if (!size) return;
    gtk_window_resize(gtk(c), size->first, size->second);
    done(c);
}

void set_position(const CallContext& c) {
    auto at = position_args(c);
    if (!at) return;
    gtk_window_move(gtk(c), at->first, at->second);
    done(c);
}

// GTK answers null for a window without a title, and the call then answers an empty string.
void title(const CallContext& c) {
    const char* t = gtk_window_get_title(gtk(c));
    answer(c, t ? t : "");
}
void is_maximized(const CallContext& c) { answer(c, bool(gtk_window_is_maximized(gtk(c)))); }
// Read from the tracked window_state, not asked of GTK.
void is_minimized(const CallContext& c) { answer(c, (c.window.window_state & GDK_WINDOW_STATE_ICONIFIED) != 0); }
void is_visible(const CallContext& c) { answer(c, bool(gtk_widget_get_visible(GTK_WIDGET(gtk(c))))); }
void is_focused(const CallContext& c) { answer(c, bool(gtk_window_is_active(gtk(c)))); }
// The view's allocation, so only the page's area. outer_size below uses the whole window's size
// instead.
void inner_size(const CallContext& c) {
    GtkAllocation a;
    gtk_widget_get_allocation(GTK_WIDGET(c.window.view()), &a);
    answer(c, {{"width", a.width}, {"height", a.height}});
}
void outer_size(const CallContext& c) {
    int width = 0, height = 0;
    gtk_window_get_size(gtk(c), &width, &height);
    answer(c, {{"width", width}, {"height", height}});
}
void scale_factor(const CallContext& c) { answer(c, gtk_widget_get_scale_factor(GTK_WIDGET(gtk(c)))); }


}  // namespace lv::shell::frontend
