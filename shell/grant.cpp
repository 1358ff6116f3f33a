#include "shell/grant.hpp"

#include <algorithm>

namespace lv::shell {
namespace {

struct Builtin {
    std::string_view name, permission;
};

// The read-only queries, events and protected storage form the "default" set; every call that
// changes the window needs its own permission.
constexpr Builtin kBuiltins[] = {
    {"window.label", "default"},          {"window.title", "default"},
    {"window.is_maximized", "default"},   {"window.is_minimized", "default"},
    {"window.is_visible", "default"},     {"window.is_focused", "default"},
    {"window.inner_size", "default"},     {"window.outer_size", "default"},
    {"window.scale_factor", "default"},   {"window.theme", "default"},
    {"app.name", "default"},              {"app.version", "default"},
    {"app.identifier", "default"},        {"event.listen", "default"},
    {"event.unlisten", "default"},        {"event.emit", "default"},
    {"secrets.get", "default"},           {"secrets.set", "default"},
    {"secrets.delete", "default"},        {"window.minimize", "window:minimize"},
    {"window.close", "window:close"},     {"window.hide", "window:hide"},
    {"window.show", "window:show"},       {"window.start_dragging", "window:start-dragging"},
    // The drag region's double click: part of dragging, not the maximize command.
    {"window.internal_toggle_maximize", "window:start-dragging"},
    {"window.maximize", "window:maximize"},
    {"window.unmaximize", "window:unmaximize"},
    {"window.toggle_maximize", "window:toggle-maximize"},
    {"window.unminimize", "window:unminimize"},
    {"window.set_size", "window:set-size"},
    {"window.set_position", "window:set-position"},
    {"window.create", "window:create"},
    {"updater.check", "updater:check"},
    {"updater.download", "updater:download"},
    {"updater.install", "updater:install"},
};

}  // namespace

std::string permission_of(std::string_view builtin) {
    for (const auto& b : kBuiltins)
        if (b.name == builtin) return std::string(b.permission);
    return {};
}

bool builtin_allowed(const config::Grant& grant, std::string_view window_label, bool local_page,
                     std::string_view builtin) {
    std::string needed = permission_of(builtin);
    if (needed.empty()) return false;
    if (grant.local_page_only && !local_page) return false;
    bool window_ok = std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                                 [&](const std::string& p) { return config::label_matches(p, window_label); });
    if (!window_ok) return false;
    return std::find(grant.permissions.begin(), grant.permissions.end(), needed) != grant.permissions.end();
}

std::string not_allowed_text(std::string_view builtin) {
    std::string permission = permission_of(builtin);
    if (permission.empty()) return "command " + std::string(builtin) + " not found";
    return std::string(builtin) + " not allowed: the grant does not hold " + permission;
}

}  // namespace lv::shell
