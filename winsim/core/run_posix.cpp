// The core launcher on a POSIX host. It execs v2ray in its own process, so the process the engine
// started, killed and waited for is the core itself: once it is reaped, its ports are free, as with
// the real core. LV_WINSIM_IMAGE in its environment names the image it was started as, which is how
// the PowerShell stand-in's stop by path still finds it. A Go panic of v2ray (how it reports some
// bad configurations) prints its one reason line without the goroutine trace.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "winsim/core/core.hpp"
#include "winsim/state.hpp"

namespace lv::winsim {

void run_forever() {
    for (;;) ::pause();
}

int run_real(const std::filesystem::path& state, const std::string& config) {
    const char* v2ray = std::getenv("LV_WINSIM_V2RAY");
    const std::string program = v2ray && *v2ray ? v2ray : "/usr/bin/v2ray";
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) ::setenv("LV_WINSIM_IMAGE", self.c_str(), 1);
    ::setenv("GOTRACEBACK", "none", 1);
    // Journalled as "child" for the tests that look for the process running v2ray: it is this one.
    append_journal(state, "xray.exe", {}, Json{{"event", "child"}, {"child_pid", ::getpid()}});
    std::fflush(stdout);
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
    const char* argv[] = {program.c_str(), "-config", config.c_str(), nullptr};
    ::execv(program.c_str(), const_cast<char* const*>(argv));
    std::printf("Failed to start: %s: %s\n", program.c_str(), std::strerror(errno));
    return 127;
}

int run_listen(const std::vector<Inbound>& inbounds) {
    std::vector<int> sockets;
    for (const auto& [address, port] : inbounds) {
        const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
            ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 16) != 0) {
            std::printf("Failed to start: listen %s:%d: %s\n", address.c_str(), port, std::strerror(errno));
            return 1;
        }
        sockets.push_back(s);
    }
    std::printf("fake core: listening on %zu ports\n", sockets.size());
    std::fflush(stdout);
    std::vector<pollfd> fds;
    for (int s : sockets) fds.push_back({s, POLLIN, 0});
    if (fds.empty()) run_forever();
    for (;;) {
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 1;
        for (auto& f : fds) {
            if (f.revents & POLLIN) {
                const int c = ::accept4(f.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) ::close(c);
            }
        }
    }
}

}  // namespace lv::winsim
