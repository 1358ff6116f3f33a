/*
 * Winsock forms of the engine's three socket calls. Winsock is started once per process before the
 * first socket or lookup. An owning Socket keeps one TCP handle for a single call. Lookup goes
 * through the wide GetAddrInfoW, so the UTF-8 host is converted first. Unlike the POSIX listener
 * probe, no SO_REUSEADDR is set here.
 */
#include "engine/src/sockets.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <string>

#include "engine/src/sys/wide_text.hpp"

namespace lv::engine {
namespace {

// call_once makes concurrent first callers wait for one WSAStartup. Its result is unchecked, so a
// failed start shows up later as INVALID_SOCKET or a failed lookup.
void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

class Socket {
public:
    Socket() {
        start_winsock();
        // WSA_FLAG_NO_HANDLE_INHERIT keeps child processes, such as the core, from inheriting the
        // socket handle.
        socket_ = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
    }
    ~Socket() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    }
    // Not copyable: two copies would close the same handle twice.
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return socket_; }

private:
    SOCKET socket_ = INVALID_SOCKET;
};

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

std::optional<std::uint16_t> listen_loopback_once(std::uint16_t port) {
    Socket socket;
    if (socket.get() == INVALID_SOCKET) return std::nullopt;
    sockaddr_in address = loopback(port);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
    if (::listen(socket.get(), 1) != 0) return std::nullopt;
    // Winsock's getsockname takes an int length rather than socklen_t.
    int length = sizeof address;
    if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
    // The bound port: the request when nonzero, the system's pick for 0.
    return ::ntohs(address.sin_port);
}

bool connect_loopback_once(std::uint16_t port) {
    Socket socket;
    if (socket.get() == INVALID_SOCKET) return false;
    sockaddr_in address = loopback(port);
    return ::connect(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

std::vector<ResolvedAddress> resolve_host(std::string_view host, std::uint16_t port) {
    // Started here too, since a lookup creates no Socket that would start Winsock.
    start_winsock();
    std::vector<ResolvedAddress> found;
    // The host is UTF-8; the wide call resolves international names too.
    const auto name = sys::widen_strict(host);
    // When widen_strict gives nothing, the list stays empty and no lookup happens.
    if (!name) return found;
    const std::wstring service = std::to_wstring(port);
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    ADDRINFOW* results = nullptr;
    if (::GetAddrInfoW(name->c_str(), service.c_str(), &hints, &results) != 0) return found;
    for (const ADDRINFOW* r = results; r; r = r->ai_next) {
        // The narrow inet_ntop gives the same ASCII text as the POSIX form, so
        // ResolvedAddress::text keeps one encoding.
        char text[INET6_ADDRSTRLEN] = {};
        if (r->ai_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(r->ai_addr);
            if (::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text)) found.push_back({true, text});
        } else if (r->ai_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(r->ai_addr);
            if (::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text)) found.push_back({false, text});
        }
    }
    ::FreeAddrInfoW(results);
    return found;
}

}  // namespace lv::engine
