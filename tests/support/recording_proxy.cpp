/*
 * Drives a RawServer that runs serve for each client connection. The one request read there is
 * recorded by the server, then either tunnelled (CONNECT) or rewritten to origin form and
 * forwarded. After that, pump copies bytes both ways until a side closes. Only the three loopback
 * spellings that connect_local accepts are reached: any other target gets 403, and a target that
 * is neither CONNECT nor absolute form gets 400.
 */
#include "tests/support/recording_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/src/sys/ascii.hpp"

namespace lv::test {
namespace {

int connect_local(const std::string& host, int port) {
    // The host is only matched, never resolved: "localhost" connects to 127.0.0.1.
    if (host != "127.0.0.1" && host != "localhost" && host != "[::1]") return -1;
    int fd;
    if (host == "[::1]") {
        fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    } else {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    }
    ::close(fd);
    return -1;
}

bool split_host_port(const std::string& authority, std::string& host, int& port) {
    // The last colon is taken, so "[::1]:443" gives host "[::1]" and port 443. "host:" and a
    // non-numeric port fail.
    auto colon = authority.rfind(':');
    if (colon == std::string::npos || colon + 1 >= authority.size()) return false;
    host = authority.substr(0, colon);
    try {
        port = std::stoi(authority.substr(colon + 1));
    } catch (...) {
        return false;
    }
    return true;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. A partial send
        // is resumed where it stopped.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Copies bytes both ways until either side closes.
void pump(int a, int b) {
    char buffer[16384];
    for (;;) {
        pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        if (::poll(p, 2, -1) <= 0) return;
        for (int i = 0; i < 2; ++i) {
            // Hang-up and error also lead to a recv, whose zero or negative result ends the pump.
            if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = ::recv(p[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            if (!send_all(p[1 - i].fd, std::string_view(buffer, static_cast<std::size_t>(n)))) return;
        }
    }
}

void serve(RawConnection& client) {
    auto request = client.read_request();
    if (!request) return;
    std::string host;
    int port = 0;
    if (request->method == "CONNECT") {
        // The CONNECT target is host:port. After the 200, the client's bytes pass through unread.
        int upstream = split_host_port(request->target, host, port) ? connect_local(host, port) : -1;
        if (upstream < 0) {
            client.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return;
        }
        client.send("HTTP/1.1 200 Connection established\r\n\r\n");
        pump(client.fd(), upstream);
        ::close(upstream);
        return;
    }
    // Absolute form: http://host:port/path
    const std::string prefix = "http://";
    if (request->target.rfind(prefix, 0) != 0) {
        client.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string rest = request->target.substr(prefix.size());
    auto slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string path = slash == std::string::npos ? "/" : rest.substr(slash);
    if (authority.find(':') == std::string::npos) authority += ":80";
    int upstream = split_host_port(authority, host, port) ? connect_local(host, port) : -1;
    if (upstream < 0) {
        client.send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return;
    }
    std::string head = request->method + " " + path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request->headers) {
        const std::string lower = sys::ascii_lower(name);
        // Proxy-only and connection headers are dropped and Connection: close is added, so the
        // upstream closes after its answer and that close ends the pump.
        if (lower == "proxy-authorization" || lower == "proxy-connection" || lower == "connection") continue;
        head += name + ": " + value + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    send_all(upstream, head);
    send_all(upstream, request->body);
    pump(client.fd(), upstream);
    ::close(upstream);
}

}  // namespace

// serve reads only one request per client connection, so each connection records at most one
// entry.
RecordingProxy::RecordingProxy() : server_(serve) {}

}  // namespace lv::test
