// Scripts about this machine itself: the administrator check, stopping a program's copies by
// executable path, the Windows version.
#include <filesystem>
#include <optional>
#include <string>

#include "winsim/powershell/scripts.hpp"

namespace lv::winsim {
namespace {

constexpr std::string_view kIsAdmin =
    "([Security.Principal.WindowsPrincipal] [Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltinRole]::Administrator)";
constexpr std::string_view kWindowsVersion = "[System.Environment]::OSVersion.Version.ToString()";

LV_POWERSHELL_SCRIPT("is-admin", [](ScriptCall& call) -> std::optional<int> {
    if (call.script != kIsAdmin) return std::nullopt;
    call.out = admin(call.state) ? "True\r\n" : "False\r\n";
    return 0;
});

LV_POWERSHELL_SCRIPT("windows-version", [](ScriptCall& call) -> std::optional<int> {
    if (call.script != kWindowsVersion) return std::nullopt;
    call.out = windows_version(call.state) + "\r\n";
    return 0;
});

// Get-Process 'STEM' -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq 'PATH' } | Stop-Process -Force
// Stops every process of this host whose executable has that stem and path (stop_posix.cpp,
// stop_windows.cpp). Nothing matching: no effect.
LV_POWERSHELL_SCRIPT("stop-process-by-path", [](ScriptCall& call) -> std::optional<int> {
    std::string_view rest = call.script;
    if (!take_prefix(rest, "Get-Process '")) return std::nullopt;
    const auto stem_end = rest.find('\'');
    if (stem_end == std::string_view::npos) return std::nullopt;
    const std::string stem(rest.substr(0, stem_end));
    rest.remove_prefix(stem_end + 1);
    if (!take_prefix(rest, " -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq '")) return std::nullopt;
    const auto path = take_single_quoted(rest);
    if (!path || rest != " } | Stop-Process -Force") return std::nullopt;

    stop_processes_by_path(stem, *path);
    return 0;
});

}  // namespace
}  // namespace lv::winsim
