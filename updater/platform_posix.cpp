/*
 * POSIX side of the platform calls: the temporary folder comes from TMPDIR, the package file is
 * created exclusively and written in a retry loop, error texts come from strerror, and the
 * installer start is only journaled through winsim, where an injected failure turns into a
 * refusal.
 */
#include "updater/platform.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/src/sys/text.hpp"
#include "winsim/state.hpp"

namespace lv::updater::platform {

namespace fs = std::filesystem;

fs::path temp_folder() {
    // An empty TMPDIR counts as unset, so the result is never an empty path.
    const char* dir = std::getenv("TMPDIR");
    return fs::path(dir && *dir ? dir : "/tmp");
}

std::error_code write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    // O_EXCL makes an existing file fail with EEXIST, O_NOFOLLOW refuses a symbolic link as the
    // last path part, and 0600 leaves the file to its owner alone.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would otherwise repeat forever, so it ends the loop as EIO.
        if (n <= 0) {
            std::error_code ec{n < 0 ? errno : EIO, std::generic_category()};
            ::close(fd);
            ::unlink(path.c_str());
            return ec;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closing can still report a write error, so a failed close also removes the file.
    if (::close(fd) != 0) {
        std::error_code ec{errno, std::generic_category()};
        ::unlink(path.c_str());
        return ec;
    }
    return {};
}

std::string system_error_text(const std::error_code& ec) {
    return fmt::format("{} (os error {})", std::strerror(ec.value()), ec.value());
}

std::optional<std::string> environment_text(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !lv::sys::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

// Elsewhere than Windows the start is recorded in the winsim journal, for tests and people to read.
// An injected failure stands for a start Windows refuses, such as a declined elevation.
std::expected<void, std::string> shell_execute_open(const std::string& program, const std::string& parameters) {
    const auto dir = lv::winsim::state_dir();
    const bool refused = lv::winsim::take_call(dir, "ShellExecuteW");
    lv::winsim::append_journal(dir, "ShellExecuteW", {program, parameters},
                               {{"verb", "open"},
                                {"file", program},
                                {"parameters", parameters},
                                {"directory", nullptr},
                                {"show", 5}});
    // The refusal reads as ECANCELED, in the same words a real system error would get; the journal
    // entry above is written either way.
    if (refused) return std::unexpected(system_error_text({ECANCELED, std::generic_category()}));
    return {};
}

}  // namespace lv::updater::platform
