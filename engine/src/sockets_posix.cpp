#include "engine/src/sockets.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace lv::engine {
namespace {

// A failed socket() leaves fd_ negative; every caller checks that before use, and the destructor
// closes only a valid descriptor.
class Socket {
public:
    // SOCK_CLOEXEC keeps a program started by exec meanwhile, such as the core, from inheriting
    // the descriptor.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable: two copies would close the same descriptor twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Port 0 here lets bind pick any free port.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::optional<std::uint16_t> listen_loopback_once(std::uint16_t port) {
    Socket socket;
    if (socket.fd() < 0) return std::nullopt;
    // The core binds with SO_REUSEADDR too, so a port that only lingers in TIME_WAIT counts as free.
    int on = 1;
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback(port);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    // The listener is closed when the call returns, so a free answer holds only for that moment.
    if (::listen(socket.fd(), 1) != 0) return std::nullopt;
    socklen_t length = sizeof address;
    // Reads back the bound port: equal to the request when it was nonzero, the system's pick when
    // it was 0.
    if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    return ntohs(address.sin_port);
}

bool connect_loopback_once(std::uint16_t port) {
    Socket socket;
    if (socket.fd() < 0) return false;
    sockaddr_in address = loopback(port);
    // Nothing is sent; success only shows that something accepted the connection.
    return ::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::vector<ResolvedAddress> resolve_host(std::string_view host, std::uint16_t port) {
    std::vector<ResolvedAddress> found;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    // Copied into a std::string because getaddrinfo needs a terminated string and a string_view
    // need not be one.
    const std::string name(host);
    const std::string service = std::to_string(port);
    // Any failure, an unknown host included, gives the empty list.
    if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &results) != 0) return found;
    for (const addrinfo* r = results; r; r = r->ai_next) {
        // INET6_ADDRSTRLEN is large enough for both the IPv4 and the IPv6 text form.
        char text[INET6_ADDRSTRLEN] = {};
        if (r->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) found.push_back({true, text});
        } else if (r->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(r->ai_addr);
            if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) found.push_back({false, text});
        }
    }
    ::freeaddrinfo(results);
    return found;
}

}  // namespace lv::engine
