#pragma once
// Another local user for tests run as root: a forked child that drops to nobody (65534) before it
// runs its part, and talks with the test one message at a time (a seqpacket pair), so each side
// waits for the other's event rather than for time.
#include <grp.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace lv::test {

class Stranger {
public:
    static constexpr uid_t kId = 65534;

    // `part` runs in the child as nobody, talking through the Stranger it is given.
    explicit Stranger(const std::function<void(Stranger&)>& part) {
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pair[0]);
            fd_ = pair[1];
            if (::setgroups(0, nullptr) != 0 || ::setgid(kId) != 0 || ::setuid(kId) != 0) {
                say("cannot become nobody (the test must run as root)");
                ::_exit(1);
            }
            part(*this);
            ::_exit(0);
        }
        ::close(pair[1]);
        fd_ = pair[0];
    }
    ~Stranger() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    void say(std::string_view message) { (void)::send(fd_, message.data(), message.size(), MSG_NOSIGNAL); }

    // The other side's next message; nothing once the bound is past or the other side has ended.
    std::optional<std::string> hear(std::chrono::milliseconds within = std::chrono::seconds(30)) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, int(within.count())) <= 0) return std::nullopt;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        return std::string(buf, std::size_t(n));
    }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

}  // namespace lv::test
