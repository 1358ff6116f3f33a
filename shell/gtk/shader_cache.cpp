#include "shell/gtk/shader_cache.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace lv::shell {
namespace {

// The index the renderer maps: a 64-bit total and 65536 keys of 20 bytes.
constexpr off_t kIndexBytes = 8 + 65536 * 20;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

}  // namespace

std::filesystem::path shader_cache_folder() {
    std::filesystem::path base;
    if (const char* own = env("MESA_SHADER_CACHE_DIR")) base = own;
    else if (const char* old = env("MESA_GLSL_CACHE_DIR")) base = old;
    else if (const char* xdg = env("XDG_CACHE_HOME")) base = xdg;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) base = std::filesystem::path(pw->pw_dir) / ".cache";
    else return {};
    return base / "mesa_shader_cache";
}

bool shader_cache_has_room(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::path at = folder;
    while (!at.empty() && !std::filesystem::is_directory(at, ec)) {
        if (!at.has_relative_path()) return true;
        at = at.parent_path();
    }
    if (at.empty()) return true;
    // Room taken for real, not the free count: a quota or reserved blocks answer only here.
    int fd = ::open(at.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    std::string named;
    if (fd < 0 && errno != ENOSPC && errno != EDQUOT) {
        named = (at / ".lv-room-XXXXXX").string();
        fd = ::mkostemp(named.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(named.c_str());
    }
    if (fd < 0) return errno != ENOSPC && errno != EDQUOT;  // a folder it cannot write it leaves alone
    const int failed = ::posix_fallocate(fd, 0, kIndexBytes);
    ::close(fd);
    return failed != ENOSPC && failed != EDQUOT;
}

void keep_shader_cache_off_a_full_disk() {
    if (env("MESA_SHADER_CACHE_DISABLE") || env("MESA_GLSL_CACHE_DISABLE")) return;  // the user's choice stands
    const auto folder = shader_cache_folder();
    if (folder.empty() || shader_cache_has_room(folder)) return;
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
}

}  // namespace lv::shell
