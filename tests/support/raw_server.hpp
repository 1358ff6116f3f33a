#pragma once
// A TCP server on 127.0.0.1 whose handler writes whatever bytes it likes: for answers no real server
// gives (a body cut short, a bad Content-Length, a server that never answers).
//   lv::test::RawServer server([](lv::test::RawConnection& c) {
//       auto request = c.read_request();                       // head and Content-Length body
//       c.send("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort");
//   });                                                        // the connection closes after the handler
//   server.url("/path"); server.port(); server.requests();     // every request read so far
//   c.wait_for_stop();    // blocks until the server is being destroyed (a hanging peer)
// Each connection runs in its own thread; the destructor stops listening, wakes waiting handlers,
// shuts the connections down and joins.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/loopback.hpp"

namespace lv::test {

struct RawRequest {
    std::string head;    // request line and headers, as received
    std::string method;
    std::string target;  // as in the request line
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // First value of a header, names compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
    // Every value of a header, in order.
    std::vector<std::string> all(const std::string& name) const;
};

// Reads one request from a socket: nullopt when the peer closes first.
std::optional<RawRequest> read_raw_request(const Socket& socket, std::string& pending);

class RawServer;

class RawConnection {
public:
    // The next request on this connection; nullopt when the peer closed.
    std::optional<RawRequest> read_request();
    bool send(std::string_view bytes);
    void wait_for_stop();
    int fd() const { return static_cast<int>(socket_.native()); }  // a POSIX descriptor there

private:
    friend class RawServer;
    RawConnection(RawServer& server, const Socket& socket) : server_(server), socket_(socket) {}
    RawServer& server_;
    const Socket& socket_;
    std::string pending_;
};

class RawServer {
public:
    using Handler = std::function<void(RawConnection&)>;
    explicit RawServer(Handler handler);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<RawRequest> requests() const;
    // Waits (bounded) until at least n requests have been read.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    friend class RawConnection;
    void record(const RawRequest& request);
    void accept_loop();

    Handler handler_;
    Socket listener_;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<RawRequest> requests_;
    std::vector<std::shared_ptr<Socket>> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
};

}  // namespace lv::test
