/*
 * Builds a PowerShell pipeline that lists processes by the path's stem, keeps those whose
 * executable path equals the whole path, and force-stops them; kill_by_path runs it and drops the
 * outcome.
 */
#include "engine/src/kill_by_path.hpp"

#include "engine/src/sys/process.hpp"

namespace lv::engine {

std::optional<std::string> kill_by_path_script(const std::filesystem::path& path) {
    if (!path.has_filename()) return std::nullopt;
    const std::filesystem::path stem = path.stem();
    // Get-Process matches by process name, the executable's file name without extension, so the
    // stem narrows the list before the exact path comparison.
    if (stem.empty() || !sys::path_is_unicode(stem)) return std::nullopt;
    std::string script = "Get-Process '";
    script += sys::path_text(stem);
    script += "' -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq '";
    script += sys::powershell_quote_escape(sys::path_text(path));
    script += "' } | Stop-Process -Force";
    return script;
}

void kill_by_path(const std::filesystem::path& path) {
    if (auto script = kill_by_path_script(path)) (void)sys::run_powershell(*script);
}

}  // namespace lv::engine
