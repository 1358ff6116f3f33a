#pragma once
// The shell's built-in calls (window, events, application, protected storage), in one table of
// name, permission, place in the page's script interface and handler. The grant check, the page
// script and the dispatch all read it, so a call the page may make cannot lack its handler.
#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "shell/api.hpp"
#include "shell/secret_storage.hpp"

namespace lv::shell {

class ShellWindow;  // the front end's window
struct ShellCore;

// One call from the page of a window, its arguments already known to be an object.
struct CallContext {
    ShellCore& shell;
    ShellWindow& window;
    std::string_view window_label;
    const std::string& name;
    const nlohmann::json& args;
    const std::shared_ptr<Reply>& reply;
};
using CallHandler = void (*)(const CallContext&);

// Answers and arguments of a call, the same for every handler.
void answer(const CallContext& c, const nlohmann::json& value);
void done(const CallContext& c);  // answers null
void bad_arg(const CallContext& c, const char* key, std::string_view reason);
std::optional<std::string> text_arg(const CallContext& c, const char* key);
// A whole number within the bounds. The page's 500.0 arrives as 500; 500.5 is refused.
std::optional<int> whole_arg(const CallContext& c, const char* key, int low, int high);

// The calls each front end carries out with its own toolkit: the window's and the protected
// storage's. The table names them, so a front end that lacks one does not link.
namespace frontend {
void minimize(const CallContext&);
void close_window(const CallContext&);
void hide(const CallContext&);
void show(const CallContext&);
void maximize(const CallContext&);
void unmaximize(const CallContext&);
void unminimize(const CallContext&);
void start_dragging(const CallContext&);
void toggle_maximize(const CallContext&);
void set_size(const CallContext&);
void set_position(const CallContext&);
void title(const CallContext&);
void is_maximized(const CallContext&);
void is_minimized(const CallContext&);
void is_visible(const CallContext&);
void is_focused(const CallContext&);
void inner_size(const CallContext&);
void outer_size(const CallContext&);
void scale_factor(const CallContext&);
}  // namespace frontend

// The arguments of set_size (width, height) and set_position (x, y), in logical pixels; nothing
// when the call has been refused for them.
struct PixelPair {
    int first = 0, second = 0;
};
std::optional<PixelPair> size_args(const CallContext& c);
std::optional<PixelPair> position_args(const CallContext& c);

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
