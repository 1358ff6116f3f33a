#include "tests/support/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

#include "engine/src/sys/ascii.hpp"

namespace lv::test {
namespace {

std::string trim(std::string s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
    return s;
}

bool fill(int fd, std::string& pending) {
    char buffer[16384];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::optional<std::string> RawRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (engine::ascii_iequals(n, name)) return v;
    return std::nullopt;
}

std::vector<std::string> RawRequest::all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (engine::ascii_iequals(n, name)) out.push_back(v);
    return out;
}

std::optional<RawRequest> read_raw_request(int fd, std::string& pending) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(fd, pending)) return std::nullopt;
    RawRequest r;
    r.head = pending.substr(0, end + 4);
    pending.erase(0, end + 4);
    std::size_t line_end = r.head.find("\r\n");
    std::string line = r.head.substr(0, line_end);
    auto s1 = line.find(' ');
    auto s2 = line.find(' ', s1 + 1);
    r.method = line.substr(0, s1);
    r.target = line.substr(s1 + 1, s2 - s1 - 1);
    std::size_t pos = line_end + 2;
    while (pos < r.head.size()) {
        std::size_t next = r.head.find("\r\n", pos);
        std::string h = r.head.substr(pos, next - pos);
        pos = next + 2;
        if (h.empty()) break;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        r.headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
    }
    if (auto length = r.header("content-length")) {
        std::size_t n = std::stoul(*length);
        while (pending.size() < n)
            if (!fill(fd, pending)) break;
        r.body = pending.substr(0, n);
        pending.erase(0, std::min(n, pending.size()));
    }
    return r;
}

std::optional<RawRequest> RawConnection::read_request() {
    auto r = read_raw_request(fd_, pending_);
    if (r) server_.record(*r);
    return r;
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void RawConnection::wait_for_stop() {
    std::unique_lock lock(server_.mutex_);
    server_.changed_.wait(lock, [&] { return server_.stopping_.load(); });
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("raw server: bind failed");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (int fd : connections_) ::shutdown(fd, SHUT_RDWR);
    }
    changed_.notify_all();
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    ::close(listen_fd_);
    for (auto& t : threads_) t.join();
}

std::string RawServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<RawRequest> RawServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool RawServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void RawServer::record(const RawRequest& request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    changed_.notify_all();
}

void RawServer::accept_loop() {
    for (;;) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) < 0) return;
        if (stopping_) return;
        if (!(p.revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (stopping_) return;
            continue;
        }
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        connections_.push_back(fd);
        threads_.emplace_back([this, fd] {
            RawConnection connection(*this, fd);
            try {
                handler_(connection);
            } catch (...) {
            }
            ::shutdown(fd, SHUT_RDWR);
            std::lock_guard guard(mutex_);
            std::erase(connections_, fd);
            ::close(fd);
        });
    }
}

}  // namespace lv::test
