/*
 * Finds test processes on Linux through /proc: processes_of walks its numeric entries, names each
 * one by process_image and counts it only when process_gone says it still runs. A zombie counts as
 * gone.
 */
#include "tests/support/processes.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace lv::test {
namespace fs = std::filesystem;
namespace {

// Scans the NUL-separated environ block for LV_WINSIM_IMAGE and falls back to the exe link. An
// unreadable link gives an empty path, which matches no real exe.
fs::path process_image(const fs::path& proc_dir) {
    std::ifstream environ(proc_dir / "environ", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(environ)), std::istreambuf_iterator<char>());
    constexpr std::string_view key = "LV_WINSIM_IMAGE=";
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\0', at), text.size());
        const std::string_view entry(text.data() + at, end - at);
        if (entry.starts_with(key)) return fs::path(std::string(entry.substr(key.size())));
        at = end + 1;
    }
    std::error_code link;
    auto exe = fs::read_symlink(proc_dir / "exe", link);
    return link ? fs::path() : exe;
}

}  // namespace

bool process_gone(std::uint32_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The state letter sits two characters after the last ')', since the command name inside the
    // parentheses may hold one itself: "12 (a) b) Z 1" gives 'Z'.
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

int processes_of(const fs::path& exe) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        // Only all-digit names are processes, so "self" and the like are skipped.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (process_image(entry.path()) == exe && !process_gone(static_cast<std::uint32_t>(std::stoul(name)))) ++count;
    }
    return count;
}

}  // namespace lv::test
