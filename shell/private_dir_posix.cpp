#include "shell/private_dir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lv::shell {

std::expected<void, std::string> check_private_dir(const std::filesystem::path& dir) {
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::unexpected(dir.string() + " is not this user's own");
    return {};
}

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir, bool close_own) {
    if (::mkdir(dir.c_str(), 0700) != 0) {
        if (errno != EEXIST) return std::unexpected(dir.string() + ": " + std::strerror(errno));
        // The descriptor is opened without following a link, so the mode changed is that folder's.
        const int fd = close_own ? ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
        if (fd >= 0) {
            struct stat st{};
            if (::fstat(fd, &st) == 0 && st.st_uid == ::getuid() && (st.st_mode & 077) != 0)
                (void)::fchmod(fd, 0700);
            ::close(fd);
        }
    }
    return check_private_dir(dir);
}

}  // namespace lv::shell
