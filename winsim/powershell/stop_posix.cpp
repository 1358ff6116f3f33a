// Stop-Process by path on a POSIX host: /proc, and SIGKILL.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "winsim/powershell/scripts.hpp"

namespace lv::winsim {
namespace {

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

}  // namespace

void stop_processes_by_path(const std::string& stem, const std::string& path) {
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
        if (!iequals(exe.stem().string(), stem) || !iequals(exe.string(), path)) continue;
        ::kill(pid, SIGKILL);
    }
}

}  // namespace lv::winsim
