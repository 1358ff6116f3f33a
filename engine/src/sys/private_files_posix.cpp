/*
 * POSIX side of the private files. create_private_dirs recurses up to the first existing ancestor
 * and makes each missing level with mode 0700 on the way back down. write_private_file writes a
 * 0600 temporary beside the target through write_all, renames it over the target, and removes the
 * temporary on any failure.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/src/sys/private_files.hpp"

namespace lv::sys {
namespace {

// Loops because write may take fewer bytes than asked. EINTR retries, while a zero-byte write
// counts as failure so the loop cannot spin.
bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    // An existing folder is kept with whatever mode it has; an existing non-folder fails with
    // ENOTDIR's text.
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return std::unexpected(std::string(std::strerror(ENOTDIR)));
    }
    const auto parent = dir.parent_path();
    // The parent of "/" is "/" itself, so this test ends the recursion at the root; a relative
    // path ends at an empty parent.
    if (!parent.empty() && parent != dir) {
        if (auto made = create_private_dirs(parent); !made) return made;
    }
    // EEXIST is accepted so a folder made by someone else meanwhile is not a failure.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text) {
    auto temp = path;
    // The process id keeps two processes apart. A leftover of the same name is unlinked first,
    // since O_EXCL would refuse it.
    temp += ".tmp." + std::to_string(::getpid());
    ::unlink(temp.c_str());
    // The mode is set at creation: the password is never readable by others, not even for a moment.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    const bool written = write_all(fd, text);
    // errno is saved before close can overwrite it. When it is 0 after a failed write, EIO is
    // reported instead.
    const int write_error = errno;
    const bool closed = ::close(fd) == 0;
    const int close_error = errno;
    if (!written || !closed) {
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(!written ? (write_error ? write_error : EIO) : close_error)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return std::unexpected(std::string(std::strerror(error)));
    }
    return {};
}

}  // namespace lv::sys
