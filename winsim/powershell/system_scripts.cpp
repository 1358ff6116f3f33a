// Scripts about this machine itself: the administrator check, stopping a program's copies by
// executable path, the Windows version.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "winsim/powershell/scripts.hpp"

namespace lv::winsim {
namespace {

constexpr std::string_view kIsAdmin =
    "([Security.Principal.WindowsPrincipal] [Security.Principal.WindowsIdentity]::GetCurrent())"
    ".IsInRole([Security.Principal.WindowsBuiltinRole]::Administrator)";
constexpr std::string_view kWindowsVersion = "[System.Environment]::OSVersion.Version.ToString()";

// The image a stand-in launcher started the process as (LV_WINSIM_IMAGE, set by core/xray.exe before
// it execs the real core), which is what Windows would report as the process's path.
std::optional<std::filesystem::path> launched_image(const std::filesystem::path& proc_dir) {
    std::ifstream in(proc_dir / "environ", std::ios::binary);
    constexpr std::string_view kName = "LV_WINSIM_IMAGE=";
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.starts_with(kName)) return std::filesystem::path(entry.substr(kName.size()));
    }
    return std::nullopt;
}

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
// Stops, with SIGKILL, every process of this host whose executable file name has that stem and whose
// executable path equals PATH, both without regard to letter case; a process that a launcher stand-in
// started as another image counts as that image. Nothing matching: no effect.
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

    namespace fs = std::filesystem;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(name.c_str()));
        if (pid == self) continue;
        std::error_code link_ec;
        fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
        if (link_ec) continue;  // gone, or not ours to see
        if (auto image = launched_image(entry.path())) exe = *image;
        if (!iequals(exe.stem().string(), stem) || !iequals(exe.string(), *path)) continue;
        ::kill(pid, SIGKILL);
    }
    return 0;
});

}  // namespace
}  // namespace lv::winsim
