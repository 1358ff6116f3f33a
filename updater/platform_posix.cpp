#include "updater/platform.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::update::platform {

namespace fs = std::filesystem;

fs::path temp_folder() {
    const char* dir = std::getenv("TMPDIR");
    return fs::path(dir && *dir ? dir : "/tmp");
}

std::error_code write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return {errno, std::generic_category()};
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::error_code ec{n < 0 ? errno : EIO, std::generic_category()};
            ::close(fd);
            ::unlink(path.c_str());
            return ec;
        }
        done += static_cast<std::size_t>(n);
    }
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
    if (!v || !lv::engine::is_valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

namespace {

// The winsim journal: one JSON object a line in $LV_WINSIM_STATE/journal.jsonl, appended under the
// folder's lock so that the stand-ins' own lines never interleave with ours.
void journal_launch(const std::string& program, const std::string& parameters) {
    const char* state = std::getenv("LV_WINSIM_STATE");
    fs::path dir = state && *state ? fs::path(state)
                                   : fs::path(std::getenv("HOME") ? std::getenv("HOME") : "/tmp") /
                                         ".local/state/lumenvault-winsim";
    std::error_code ec;
    fs::create_directories(dir, ec);
    std::string cwd = fs::current_path(ec).string();
    lv::engine::Json line = {{"tool", "ShellExecuteW"},
                             {"argv", lv::engine::Json::array({program, parameters})},
                             {"cwd", cwd},
                             {"verb", "open"},
                             {"file", program},
                             {"parameters", parameters},
                             {"directory", nullptr},
                             {"show", 5}};
    std::string text = lv::engine::write_json(line) + "\n";
    int lock = ::open((dir / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0) ::flock(lock, LOCK_EX);
    int fd = ::open((dir / "journal.jsonl").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
        [[maybe_unused]] auto n = ::write(fd, text.data(), text.size());
        ::close(fd);
    }
    if (lock >= 0) ::close(lock);
}

}  // namespace

void shell_execute_open(const std::string& program, const std::string& parameters) {
    journal_launch(program, parameters);
}

void exit_process(unsigned code) {
    std::fflush(nullptr);
    ::_exit(static_cast<int>(code));
}

std::expected<fs::path, std::string> current_executable() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected(system_error_text(ec));
    return p;
}

}  // namespace lv::update::platform
