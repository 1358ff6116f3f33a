#include "shell/builtin_calls.hpp"

#include <algorithm>
#include <optional>

#include "shell/events.hpp"
#include "shell/shell_core.hpp"

namespace lv::shell {

void answer(const CallContext& c, const nlohmann::json& value) { c.reply->resolve(value.dump()); }
void done(const CallContext& c) { answer(c, nullptr); }

void bad_arg(const CallContext& c, const char* key, std::string_view reason) {
    c.reply->reject(invalid_argument_text(c.name, key, reason));
}

std::optional<std::string> text_arg(const CallContext& c, const char* key) {
    if (!c.args.contains(key) || !c.args[key].is_string()) return std::nullopt;
    return c.args[key].get<std::string>();
}

std::optional<int> whole_arg(const CallContext& c, const char* key, int low, int high) {
    if (!c.args.contains(key) || !c.args[key].is_number_integer()) return std::nullopt;
    double n = c.args[key].get<double>();
    if (n < low || n > high) return std::nullopt;
    return int(n);
}

namespace {

// Two whole numbers within the bounds, each refused with the reason when it is not.
std::optional<PixelPair> pixel_pair(const CallContext& c, const char* first_key, const char* second_key, int low,
                                    int high, std::string_view reason) {
    auto first = whole_arg(c, first_key, low, high);
    if (!first) {
        bad_arg(c, first_key, reason);
        return std::nullopt;
    }
    auto second = whole_arg(c, second_key, low, high);
    if (!second) {
        bad_arg(c, second_key, reason);
        return std::nullopt;
    }
    return PixelPair{*first, *second};
}

}  // namespace

std::optional<PixelPair> size_args(const CallContext& c) {
    return pixel_pair(c, "width", "height", 1, 32767, "a whole number of pixels from 1 to 32767 is required");
}
std::optional<PixelPair> position_args(const CallContext& c) {
    return pixel_pair(c, "x", "y", -32768, 32767, "a whole number of pixels from -32768 to 32767 is required");
}

namespace {

// The key of a protected-storage call, or nothing when the call has been refused for it.
std::optional<std::string> secret_key(const CallContext& c) {
    auto key = text_arg(c, "key");
    if (!key || key->empty()) {
        bad_arg(c, "key", "a text is required");
        return std::nullopt;
    }
    return key;
}

// The key and the value of secrets.set, or nothing when the call has been refused for them.
std::optional<std::pair<std::string, std::string>> secret_entry(const CallContext& c) {
    auto key = secret_key(c);
    if (!key) return std::nullopt;
    auto value = text_arg(c, "value");
    if (!value) {
        bad_arg(c, "value", "a text is required");
        return std::nullopt;
    }
    return std::pair{std::move(*key), std::move(*value)};
}

void secrets_get(const CallContext& c) {
    if (auto key = secret_key(c)) c.shell.frontend->secrets().get(*key, c.reply);
}
void secrets_set(const CallContext& c) {
    if (auto entry = secret_entry(c)) c.shell.frontend->secrets().set(entry->first, entry->second, c.reply);
}
void secrets_delete(const CallContext& c) {
    if (auto key = secret_key(c)) c.shell.frontend->secrets().remove(*key, c.reply);
}

void label(const CallContext& c) { answer(c, std::string(c.window_label)); }
void theme(const CallContext& c) { answer(c, "dark"); }

// --- the application ---

void app_name(const CallContext& c) { answer(c, c.shell.config.product_name); }
void app_version(const CallContext& c) { answer(c, c.shell.config.version_text); }
void app_identifier(const CallContext& c) { answer(c, c.shell.config.identifier); }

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
    c.shell.app->emit_all(*event, c.args.contains("payload") ? c.args["payload"].dump() : "null");
    done(c);
}

// The read-only queries, events, the application's facts and the protected storage form the
// "default" set; every call that changes the window needs its own permission. The update facility's
// calls are in the page's interface but no grant opens them: the page updates through the back end.
constexpr BuiltinCall kCalls[] = {
    {"window.label", "default", "", {}, label},
    {"window.title", "default", "window.title", {}, frontend::title},
    {"window.is_maximized", "default", "window.isMaximized", {}, frontend::is_maximized},
    {"window.is_minimized", "default", "window.isMinimized", {}, frontend::is_minimized},
    {"window.is_visible", "default", "window.isVisible", {}, frontend::is_visible},
    {"window.is_focused", "default", "window.isFocused", {}, frontend::is_focused},
    {"window.inner_size", "default", "window.innerSize", {}, frontend::inner_size},
    {"window.outer_size", "default", "window.outerSize", {}, frontend::outer_size},
    {"window.scale_factor", "default", "window.scaleFactor", {}, frontend::scale_factor},
    {"window.theme", "default", "window.theme", {}, theme},
    {"window.minimize", "window:minimize", "window.minimize", {}, frontend::minimize},
    {"window.close", "window:close", "window.close", {}, frontend::close_window},
    {"window.hide", "window:hide", "window.hide", {}, frontend::hide},
    {"window.show", "window:show", "window.show", {}, frontend::show},
    {"window.start_dragging", "window:start-dragging", "window.startDragging", {}, frontend::start_dragging},
    // The drag region's double click: part of dragging, not the maximize command.
    {"window.internal_toggle_maximize", "window:start-dragging", "", {}, frontend::toggle_maximize},
    {"window.maximize", "window:maximize", "window.maximize", {}, frontend::maximize},
    {"window.unmaximize", "window:unmaximize", "window.unmaximize", {}, frontend::unmaximize},
    {"window.toggle_maximize", "window:toggle-maximize", "window.toggleMaximize", {}, frontend::toggle_maximize},
    {"window.unminimize", "window:unminimize", "window.unminimize", {}, frontend::unminimize},
    {"window.set_size", "window:set-size", "window.setSize", {"width", "height"}, frontend::set_size},
    {"window.set_position", "window:set-position", "window.setPosition", {"x", "y"}, frontend::set_position},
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

// A call that a grant can open needs its handler, and a handler without a permission is never
// reached: the shell's tests hold every row to that (a front end's handlers are defined elsewhere,
// so their addresses are no constants for a static check in a sanitizer build).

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
