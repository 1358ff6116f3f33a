#pragma once
// The shell's built-in calls (window, events, application, protected storage), in one table of
// name, permission, place in the page's script interface and handler. The grant check, the page
// script and the dispatch all read it, so a call the page may make cannot lack its handler.
#include <array>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/api.hpp"

namespace lv::shell {

class ShellWindow;

// One call from the page of a window, its arguments already known to be an object.
struct CallContext {
    ShellWindow& window;
    const std::string& name;
    const nlohmann::json& args;
    const std::shared_ptr<Reply>& reply;
};
using CallHandler = void (*)(const CallContext&);

struct BuiltinCall {
    std::string_view name;        // on the channel: "window.set_size"
    std::string_view permission;  // what the grant must hold; empty: no grant opens the call
    std::string_view member;      // in the page's `shell`: "window.setSize"; empty: not in the interface
    std::array<std::string_view, 2> params;  // the member's arguments, by position, named as sent
    CallHandler handler;          // set exactly when a grant can open the call
};

std::span<const BuiltinCall> builtin_calls();
const BuiltinCall* find_builtin(std::string_view name);

// The calls of the page's script interface: [member, name, parameter...] for each row that has a member.
nlohmann::json page_calls();

// The page script with its list of calls (between "/*calls*/" and "/*end calls*/") replaced.
std::expected<std::string, std::string> page_script_with_calls(std::string_view script, const nlohmann::json& calls);

}  // namespace lv::shell
