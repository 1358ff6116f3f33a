#include "shell/builtin_calls.hpp"

#include <algorithm>
#include <optional>

#include "shell/events.hpp"
#include "shell/shell_state.hpp"

namespace lv::shell {
namespace {

void answer(const CallContext& c, const nlohmann::json& value) { c.reply->resolve(value.dump()); }
void done(const CallContext& c) { answer(c, nullptr); }
GtkWindow* gtk(const CallContext& c) { return c.window.gtk(); }

void bad_arg(const CallContext& c, const char* key, std::string_view reason) {
    c.reply->reject(invalid_argument_text(c.name, key, reason));
}

std::optional<std::string> text_arg(const CallContext& c, const char* key) {
    if (!c.args.contains(key) || !c.args[key].is_string()) return std::nullopt;
    return c.args[key].get<std::string>();
}

// A whole number within the bounds. The page's 500.0 arrives as 500; 500.5 is refused.
std::optional<int> whole_arg(const CallContext& c, const char* key, int low, int high) {
    if (!c.args.contains(key) || !c.args[key].is_number_integer()) return std::nullopt;
    double n = c.args[key].get<double>();
    if (n < low || n > high) return std::nullopt;
    return int(n);
}

// --- the window ---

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

void start_dragging(const CallContext& c) {
    const ShellWindow& w = c.window;
    if (w.press_button == 0) return c.reply->reject("no mouse button is pressed");
    gtk_window_begin_move_drag(gtk(c), int(w.press_button), int(w.press_x), int(w.press_y), w.press_time);
    done(c);
}

void toggle_maximize(const CallContext& c) {
    if (gtk_window_is_maximized(gtk(c)))
        gtk_window_unmaximize(gtk(c));
    else if (gtk_window_get_resizable(gtk(c)))
        gtk_window_maximize(gtk(c));
    done(c);
}

// The window's smallest size still holds: GTK keeps a request within the size hints.
void set_size(const CallContext& c) {
    constexpr std::string_view reason = "a whole number of pixels from 1 to 32767 is required";
    auto width = whole_arg(c, "width", 1, 32767);
    if (!width) return bad_arg(c, "width", reason);
    auto height = whole_arg(c, "height", 1, 32767);
    if (!height) return bad_arg(c, "height", reason);
    gtk_window_resize(gtk(c), *width, *height);
    done(c);
}

void set_position(const CallContext& c) {
    constexpr std::string_view reason = "a whole number of pixels from -32768 to 32767 is required";
    auto x = whole_arg(c, "x", -32768, 32767);
    if (!x) return bad_arg(c, "x", reason);
    auto y = whole_arg(c, "y", -32768, 32767);
    if (!y) return bad_arg(c, "y", reason);
    gtk_window_move(gtk(c), *x, *y);
    done(c);
}

void label(const CallContext& c) { answer(c, c.window.label()); }
void title(const CallContext& c) {
    const char* t = gtk_window_get_title(gtk(c));
    answer(c, t ? t : "");
}
void is_maximized(const CallContext& c) { answer(c, bool(gtk_window_is_maximized(gtk(c)))); }
void is_minimized(const CallContext& c) { answer(c, (c.window.window_state & GDK_WINDOW_STATE_ICONIFIED) != 0); }
void is_visible(const CallContext& c) { answer(c, bool(gtk_widget_get_visible(GTK_WIDGET(gtk(c))))); }
void is_focused(const CallContext& c) { answer(c, bool(gtk_window_is_active(gtk(c)))); }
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
void theme(const CallContext& c) { answer(c, "dark"); }

// --- the application ---

void app_name(const CallContext& c) { answer(c, g_shell->config.product_name); }
void app_version(const CallContext& c) { answer(c, g_shell->config.version_text); }
void app_identifier(const CallContext& c) { answer(c, g_shell->config.identifier); }

// --- events ---

// The page keeps its listeners itself; the shell only checks the name it will deliver.
void listen(const CallContext& c) {
    auto event = text_arg(c, "event");
    if (!event) return bad_arg(c, "event", "a text is required");
    if (!valid_event_name(*event)) return c.reply->reject("invalid event name: " + *event);
    done(c);
}
void unlisten(const CallContext& c) { listen(c); }

void emit(const CallContext& c) {
    auto event = text_arg(c, "event");
    if (!event) return bad_arg(c, "event", "a text is required");
    if (!valid_event_name(*event)) return c.reply->reject("invalid event name: " + *event);
    g_shell->app->emit_all(*event, c.args.contains("payload") ? c.args["payload"].dump() : "null");
    done(c);
}

// --- the protected storage ---

std::optional<std::string> secret_key(const CallContext& c) {
    auto key = text_arg(c, "key");
    if (!key || key->empty()) {
        bad_arg(c, "key", "a text is required");
        return std::nullopt;
    }
    return key;
}
void secrets_get(const CallContext& c) {
    if (auto key = secret_key(c)) g_shell->secrets->get(*key, c.reply);
}
void secrets_set(const CallContext& c) {
    auto key = secret_key(c);
    if (!key) return;
    auto value = text_arg(c, "value");
    if (!value) return bad_arg(c, "value", "a text is required");
    g_shell->secrets->set(*key, *value, c.reply);
}
void secrets_delete(const CallContext& c) {
    if (auto key = secret_key(c)) g_shell->secrets->remove(*key, c.reply);
}

// The read-only queries, events, the application's facts and the protected storage form the
// "default" set; every call that changes the window needs its own permission. The update facility's
// calls are in the page's interface but no grant opens them: the page updates through the back end.
constexpr BuiltinCall kCalls[] = {
    {"window.label", "default", "", {}, label},
    {"window.title", "default", "window.title", {}, title},
    {"window.is_maximized", "default", "window.isMaximized", {}, is_maximized},
    {"window.is_minimized", "default", "window.isMinimized", {}, is_minimized},
    {"window.is_visible", "default", "window.isVisible", {}, is_visible},
    {"window.is_focused", "default", "window.isFocused", {}, is_focused},
    {"window.inner_size", "default", "window.innerSize", {}, inner_size},
    {"window.outer_size", "default", "window.outerSize", {}, outer_size},
    {"window.scale_factor", "default", "window.scaleFactor", {}, scale_factor},
    {"window.theme", "default", "window.theme", {}, theme},
    {"window.minimize", "window:minimize", "window.minimize", {}, minimize},
    {"window.close", "window:close", "window.close", {}, close_window},
    {"window.hide", "window:hide", "window.hide", {}, hide},
    {"window.show", "window:show", "window.show", {}, show},
    {"window.start_dragging", "window:start-dragging", "window.startDragging", {}, start_dragging},
    // The drag region's double click: part of dragging, not the maximize command.
    {"window.internal_toggle_maximize", "window:start-dragging", "", {}, toggle_maximize},
    {"window.maximize", "window:maximize", "window.maximize", {}, maximize},
    {"window.unmaximize", "window:unmaximize", "window.unmaximize", {}, unmaximize},
    {"window.toggle_maximize", "window:toggle-maximize", "window.toggleMaximize", {}, toggle_maximize},
    {"window.unminimize", "window:unminimize", "window.unminimize", {}, unminimize},
    {"window.set_size", "window:set-size", "window.setSize", {"width", "height"}, set_size},
    {"window.set_position", "window:set-position", "window.setPosition", {"x", "y"}, set_position},
    {"app.name", "default", "app.name", {}, app_name},
    {"app.version", "default", "app.version", {}, app_version},
    {"app.identifier", "default", "app.identifier", {}, app_identifier},
    // Listening and sending are the page script's own `listen` and `emit`.
    {"event.listen", "default", "", {}, listen},
    {"event.unlisten", "default", "", {}, unlisten},
    {"event.emit", "default", "", {}, emit},
    {"secrets.get", "default", "secrets.get", {"key"}, secrets_get},
    {"secrets.set", "default", "secrets.set", {"key", "value"}, secrets_set},
    {"secrets.delete", "default", "secrets.delete", {"key"}, secrets_delete},
    {"updater.check", "", "updater.check", {}, nullptr},
    {"updater.download", "", "updater.download", {}, nullptr},
    {"updater.install", "", "updater.install", {}, nullptr},
};

static_assert(std::ranges::all_of(kCalls, [](const BuiltinCall& c) { return c.permission.empty() == !c.handler; }),
              "a call that a grant can open needs its handler, and a handler without a permission is never reached");

constexpr std::string_view kCallsStart = "/*calls*/", kCallsEnd = "/*end calls*/";

}  // namespace

std::span<const BuiltinCall> builtin_calls() { return kCalls; }

const BuiltinCall* find_builtin(std::string_view name) {
    auto it = std::ranges::find(kCalls, name, &BuiltinCall::name);
    return it == std::end(kCalls) ? nullptr : &*it;
}

nlohmann::json page_calls() {
    auto list = nlohmann::json::array();
    for (const auto& c : kCalls) {
        if (c.member.empty()) continue;
        nlohmann::json row = {c.member, c.name};
        for (auto p : c.params)
            if (!p.empty()) row.push_back(p);
        list.push_back(std::move(row));
    }
    return list;
}

std::expected<std::string, std::string> page_script_with_calls(std::string_view script, const nlohmann::json& calls) {
    auto start = script.find(kCallsStart);
    auto end = start == std::string_view::npos ? start : script.find(kCallsEnd, start);
    if (end == std::string_view::npos) return std::unexpected(std::string("the page script has no list of calls"));
    start += kCallsStart.size();
    return std::string(script.substr(0, start)) + calls.dump() + std::string(script.substr(end));
}

}  // namespace lv::shell
