/*
 * Maps a built-in call to the permission it needs and decides whether a grant opens that call to a
 * page; the refusal text tells an unknown name apart from a call no grant opens and from a grant
 * that lacks the permission.
 */
#include "shell/grant.hpp"

#include <algorithm>

#include "shell/api.hpp"
#include "shell/builtin_calls.hpp"

namespace lv::shell {

std::string permission_of(std::string_view builtin) {
    const BuiltinCall* call = find_builtin(builtin);
    return call ? std::string(call->permission) : std::string();
}

bool builtin_allowed(const config::Grant& grant, std::string_view window_label, bool local_page,
                     std::string_view builtin) {
    std::string needed = permission_of(builtin);
    // An empty permission covers both unknown names and calls no grant opens, so neither is ever
    // allowed, whatever the grant holds.
    if (needed.empty()) return false;
    if (grant.local_page_only && !local_page) return false;
    // One matching pattern is enough; an empty pattern list lets no window in.
    bool window_ok = std::any_of(grant.window_patterns.begin(), grant.window_patterns.end(),
                                 [&](const std::string& p) { return config::label_matches(p, window_label); });
    if (!window_ok) return false;
    return std::find(grant.permissions.begin(), grant.permissions.end(), needed) != grant.permissions.end();
}

std::string not_allowed_text(std::string_view builtin) {
    const BuiltinCall* call = find_builtin(builtin);
    if (!call) return unknown_command_text(builtin);
    if (call->permission.empty()) return std::string(builtin) + " not allowed: no grant opens it";
    return std::string(builtin) + " not allowed: the grant does not hold " + std::string(call->permission);
}

}  // namespace lv::shell
