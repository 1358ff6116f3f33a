/*
 * Serves raw HTTP for tests. The constructor binds a loopback listener and starts accept_loop,
 * which gives each accepted socket its own thread running the handler through a RawConnection.
 * read_raw_request parses requests out of a per-connection pending buffer, and
 * RawConnection::read_request passes each one to record, which stores it under mutex_ and wakes
 * changed_. The same mutex_ and changed_ also serve wait_for_requests and wait_for_stop. The
 * destructor sets stopping_ under that lock before notifying, so no waiter misses the wake.
 */
#include "tests/support/raw_server.hpp"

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

// Does one receive of up to 16384 bytes and appends it to pending. It returns false on close or
// error, which callers take as the end of the input.
bool fill(const Socket& socket, std::string& pending) {
    char buffer[16384];
    const long n = socket.receive(buffer, sizeof buffer);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::optional<std::string> RawRequest::header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (sys::ascii_iequals(n, name)) return v;
    return std::nullopt;
}

std::vector<std::string> RawRequest::all(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : headers)
        if (sys::ascii_iequals(n, name)) out.push_back(v);
    return out;
}

// pending keeps any bytes read past one request, so a following pipelined request is parsed from
// it on the next call rather than lost.
std::optional<RawRequest> read_raw_request(const Socket& socket, std::string& pending) {
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos)
        if (!fill(socket, pending)) return std::nullopt;
    RawRequest r;
    // head keeps the closing blank line. For "GET /a HTTP/1.1\r\nHost: x\r\n\r\n", the request
    // line splits at its first two spaces into method "GET" and target "/a".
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
        // The empty line at the end of head stops the loop, and a header line without a colon is
        // dropped.
        if (h.empty()) break;
        auto colon = h.find(':');
        if (colon == std::string::npos) continue;
        r.headers.emplace_back(h.substr(0, colon), trim(h.substr(colon + 1)));
    }
    if (auto length = r.header("content-length")) {
        std::size_t n = std::stoul(*length);
        // If the peer closes before n bytes arrive, the body is whatever came, shorter than
        // Content-Length.
        while (pending.size() < n)
            if (!fill(socket, pending)) break;
        r.body = pending.substr(0, n);
        pending.erase(0, std::min(n, pending.size()));
    }
    return r;
}

std::optional<RawRequest> RawConnection::read_request() {
    auto r = read_raw_request(socket_, pending_);
    if (r) server_.record(*r);
    return r;
}

bool RawConnection::send(std::string_view bytes) { return socket_.send_all(bytes); }

void RawConnection::wait_for_stop() {
    std::unique_lock lock(server_.mutex_);
    // The destructor sets stopping_ while holding mutex_, so this predicate check and its notify
    // cannot cross.
    server_.changed_.wait(lock, [&] { return server_.stopping_.load(); });
}

RawServer::RawServer(Handler handler) : handler_(std::move(handler)), listener_(listen_loopback(0, true, 64)) {
    if (!listener_.valid()) throw std::runtime_error("raw server: bind failed");
    // The bind asked for port 0, so port_ is read back from the listener.
    port_ = listener_.port();
    acceptor_ = std::thread([this] { accept_loop(); });
}

RawServer::~RawServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Shutting the sockets down ends receives that handlers are blocked in, so their threads
        // can finish and be joined.
        for (const auto& connection : connections_) connection->shutdown();
    }
    changed_.notify_all();
    // The acceptor is joined first, so no thread is added to threads_ while it is being walked.
    acceptor_.join();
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
    while (!stopping_) {
        // The 100 ms wait bounds how long the loop takes to notice stopping_.
        if (!listener_.readable(std::chrono::milliseconds(100))) continue;
        auto connection = std::make_shared<Socket>(listener_.accept());
        if (!connection->valid()) continue;
        std::lock_guard lock(mutex_);
        // This is rechecked under the lock because a socket added after the destructor's shutdown
        // pass would never be shut down, and its thread would hold up the join.
        if (stopping_) return;
        connections_.push_back(connection);
        // The shared_ptr keeps the socket alive for the thread while connections_ also holds it.
        // Exceptions from the handler are swallowed, and a finished thread stays in threads_ until
        // the destructor joins it.
        threads_.emplace_back([this, connection] {
            RawConnection raw(*this, *connection);
            try {
                handler_(raw);
            } catch (...) {
            }
            connection->shutdown();
            std::lock_guard guard(mutex_);
            std::erase(connections_, connection);
        });
    }
}

}  // namespace lv::test
