/*
 * Implements the loopback Socket with POSIX calls, keeping the file descriptor in the native
 * integer. Sockets and accepted connections are opened close-on-exec, so a child process the test
 * starts does not inherit them.
 */
#include "tests/support/loopback.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lv::test {
namespace {

int fd_of(const Socket& s) { return static_cast<int>(s.native()); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

}  // namespace

std::uint16_t Socket::port() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    // After a bind to port 0, this reports the port the system chose.
    if (::getsockname(fd_of(*this), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

Socket Socket::accept() const {
    const int c = ::accept4(fd_of(*this), nullptr, nullptr, SOCK_CLOEXEC);
    return c < 0 ? Socket() : Socket(c);
}

bool Socket::send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
        // closed peer into a false result instead of SIGPIPE.
        const ssize_t n = ::send(fd_of(*this), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long Socket::receive(char* buffer, std::size_t size) const { return ::recv(fd_of(*this), buffer, size, 0); }

bool Socket::readable(std::chrono::milliseconds limit) const {
    pollfd p{fd_of(*this), POLLIN, 0};
    // poll gives 0 on time-out and -1 on error, and both read as not readable.
    return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

void Socket::shutdown() const { ::shutdown(fd_of(*this), SHUT_RDWR); }

void Socket::close() {
    // The descriptor is swapped out first, so a second close, or the destructor after a move, does
    // nothing.
    if (valid()) ::close(static_cast<int>(std::exchange(native_, kInvalid)));
}

Socket listen_loopback(std::uint16_t port, bool reuse_address, int backlog) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int on = 1;
    if (reuse_address) ::setsockopt(fd_of(s), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in a = loopback(port);
    // A failed socket() leaves s invalid, so bind fails on it too and an invalid Socket is
    // returned.
    if (::bind(fd_of(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_of(s), backlog) != 0)
        return Socket();
    return s;
}

Socket connect_loopback(std::uint16_t port, std::chrono::milliseconds receive_timeout) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const auto ms = receive_timeout.count();
    // The milliseconds are split into seconds and microseconds, so 1500 gives {1, 500000}.
    timeval timeout{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000 * 1000)};
    ::setsockopt(fd_of(s), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    const sockaddr_in a = loopback(port);
    if (::connect(fd_of(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Socket();
    return s;
}

}  // namespace lv::test
