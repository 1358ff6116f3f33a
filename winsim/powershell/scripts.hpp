#pragma once
// The scripts the PowerShell stand-in understands: a table of small handlers, one per script,
// each in the file of its topic, registered at start-up with LV_POWERSHELL_SCRIPT.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "winsim/state.hpp"

namespace lv::winsim {

struct ScriptCall {
    std::filesystem::path state;
    std::string script;
    bool non_interactive = false;  // "-NonInteractive" was given
    bool hidden_window = false;    // "-WindowStyle Hidden" was given
    std::string out;               // what the script prints on standard output
    std::string err;               // and on standard error
};

// Answers the exit code when the script is this handler's, nothing when it is not.
using ScriptHandler = std::function<std::optional<int>(ScriptCall&)>;

struct ScriptEntry {
    std::string name;  // journalled as "handler"
    ScriptHandler handler;
};

std::vector<ScriptEntry>& script_table();

struct ScriptRegistration {
    ScriptRegistration(std::string name, ScriptHandler handler) {
        script_table().push_back({std::move(name), std::move(handler)});
    }
};

// Removes `prefix` from the front of `text`; false when it is not there.
inline bool take_prefix(std::string_view& text, std::string_view prefix) {
    if (text.substr(0, prefix.size()) != prefix) return false;
    text.remove_prefix(prefix.size());
    return true;
}

// Reads a PowerShell single-quoted string body up to its closing quote as our program writes it
// (each quote character doubled) and removes it and the closing quote from `text`.
std::optional<std::string> take_single_quoted(std::string_view& text);

// Stops every process of this host whose executable file name has the stem and whose executable path
// equals `path`, both without regard to letter case; never this process itself.
void stop_processes_by_path(const std::string& stem, const std::string& path);

}  // namespace lv::winsim

#define LV_PS_CONCAT_(a, b) a##b
#define LV_PS_CONCAT(a, b) LV_PS_CONCAT_(a, b)
// LV_POWERSHELL_SCRIPT("name", [](lv::winsim::ScriptCall& call) -> std::optional<int> { ... });
#define LV_POWERSHELL_SCRIPT(name, ...) \
    static const ::lv::winsim::ScriptRegistration LV_PS_CONCAT(lv_ps_script_, __LINE__)(name, __VA_ARGS__)
