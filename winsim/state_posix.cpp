// The platform part of the stand-ins' state on POSIX hosts: the folder, the flock, the process.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>

#include "winsim/state.hpp"

namespace lv::winsim {
namespace fs = std::filesystem;

fs::path state_dir() {
    fs::path dir;
    if (const char* s = std::getenv("LV_WINSIM_STATE"); s && *s) {
        dir = s;
    } else if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x) {
        dir = fs::path(x) / "lumenvault-winsim";
    } else {
        const char* home = std::getenv("HOME");
        dir = fs::path(home && *home ? home : "/tmp") / ".local" / "state" / "lumenvault-winsim";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

StateLock::StateLock(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const int fd = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    handle_ = fd;
    while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

StateLock::~StateLock() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));  // closing drops the flock
}

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool write_to(int fd, std::string_view bytes) {
    if (fd < 0) return false;
    const bool written = write_all(fd, bytes);
    return ::close(fd) == 0 && written;
}

}  // namespace

bool append_file_no_follow(const fs::path& path, std::string_view bytes) {
    return write_to(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644), bytes);
}

bool write_new_file_no_follow(const fs::path& path, std::string_view bytes) {
    ::unlink(path.c_str());
    return write_to(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644), bytes);
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::vector<std::string> process_args(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void binary_stdio() {}

bool process_running_as(std::uint32_t pid, std::string_view exe_name) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    if (state == 'Z' || state == 'X') return false;
    std::error_code ec;
    const auto exe = fs::read_symlink(proc / "exe", ec);
    return !ec && exe.filename() == exe_name;
}

}  // namespace lv::winsim
