/*
 * Implements the loopback Socket over Winsock, keeping the SOCKET value in the native integer.
 * new_socket starts Winsock on first use and makes every socket that the listen and connect
 * helpers open.
 */
#include "tests/support/loopback.hpp"

#include <winsock2.h>

namespace lv::test {
namespace {

SOCKET sock(const Socket& s) { return static_cast<SOCKET>(s.native()); }

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Winsock wants starting once per process; the first socket of the test kit does it.
Socket new_socket() {
    // A function-local static runs WSAStartup once, on the first call, even across threads. A
    // failure is remembered, and from then on every new socket comes back invalid.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return Socket();
    // Not inherited: a child the test starts must not hold the test's connections open.
    const SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    return s == INVALID_SOCKET ? Socket() : Socket(static_cast<std::intptr_t>(s));
}

}  // namespace

std::uint16_t Socket::port() const {
    sockaddr_in a{};
    int len = sizeof a;
    if (::getsockname(sock(*this), reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ntohs(a.sin_port);
}

Socket Socket::accept() const {
    const SOCKET c = ::accept(sock(*this), nullptr, nullptr);
    return c == INVALID_SOCKET ? Socket() : Socket(static_cast<std::intptr_t>(c));
}

bool Socket::send_all(std::string_view bytes) const {
    while (!bytes.empty()) {
        // send may take only part of the bytes, so the loop sends the rest and returns false on
        // the first failure.
        const int n = ::send(sock(*this), bytes.data(), static_cast<int>(bytes.size()), 0);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

long Socket::receive(char* buffer, std::size_t size) const {
    // The result is passed straight through: bytes read, 0 when the peer closed, or SOCKET_ERROR
    // on failure or time-out.
    return ::recv(sock(*this), buffer, static_cast<int>(size), 0);
}

bool Socket::readable(std::chrono::milliseconds limit) const {
    WSAPOLLFD p{sock(*this), POLLRDNORM, 0};
    // WSAPoll gives 0 on time-out and SOCKET_ERROR on failure, and both read as not readable.
    // POLLRDNORM also reports a pending connection on a listener.
    return WSAPoll(&p, 1, static_cast<INT>(limit.count())) > 0;
}

void Socket::shutdown() const { ::shutdown(sock(*this), SD_BOTH); }

void Socket::close() {
    // Swapping the value out first makes a second close do nothing.
    if (valid()) ::closesocket(static_cast<SOCKET>(std::exchange(native_, kInvalid)));
}

Socket listen_loopback(std::uint16_t port, bool reuse_address, int backlog) {
    Socket s = new_socket();
    // A socket that could not be made is returned as it is, already invalid.
    if (!s.valid()) return s;
    BOOL on = TRUE;
    if (reuse_address) ::setsockopt(sock(s), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    const sockaddr_in a = loopback(port);
    if (::bind(sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(sock(s), backlog) != 0)
        return Socket();
    return s;
}

Socket connect_loopback(std::uint16_t port, std::chrono::milliseconds receive_timeout) {
    Socket s = new_socket();
    if (!s.valid()) return s;
    const DWORD ms = static_cast<DWORD>(receive_timeout.count());
    ::setsockopt(sock(s), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    const sockaddr_in a = loopback(port);
    if (::connect(sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return Socket();
    return s;
}

}  // namespace lv::test
