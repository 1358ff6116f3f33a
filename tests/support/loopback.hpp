#pragma once
// TCP on 127.0.0.1 for the test servers and clients, one form per platform (loopback_posix.cpp,
// loopback_windows.cpp):
//   lv::test::Socket listener = lv::test::listen_loopback();      // port 0: the system picks
//   listener.port(); lv::test::Socket c = listener.accept();
//   lv::test::Socket s = lv::test::connect_loopback(port);        // !s.valid() when refused
//   s.send_all("..."); s.receive(buffer, size); s.shutdown(); s.readable(100ms);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

namespace lv::test {

class Socket {
public:
    Socket() = default;
    explicit Socket(std::intptr_t native) : native_(native) {}
    Socket(Socket&& other) noexcept : native_(std::exchange(other.native_, kInvalid)) {}
    Socket& operator=(Socket&& other) noexcept {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, kInvalid);
        }
        return *this;
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { close(); }

    bool valid() const { return native_ != kInvalid; }
    std::intptr_t native() const { return native_; }

    // The local port; 0 when it cannot be read.
    std::uint16_t port() const;
    // The next connection of a listener; invalid once the listener is shut down.
    Socket accept() const;
    bool send_all(std::string_view bytes) const;
    // Bytes read (> 0), 0 when the peer has closed, < 0 on an error or the receive time-out.
    long receive(char* buffer, std::size_t size) const;
    // Whether a read (or, on a listener, accept) would not block, waiting at most `limit`.
    bool readable(std::chrono::milliseconds limit) const;
    // Ends both directions of a connection: wakes a thread blocked in receive() on it (not one in
    // accept(): Windows leaves that blocked, so accept loops wait with readable()).
    void shutdown() const;
    void close();

    static constexpr std::intptr_t kInvalid = -1;

private:
    std::intptr_t native_ = kInvalid;
};

// A listener on 127.0.0.1. `reuse_address`: a port that earlier connections left in TIME_WAIT can be
// taken again. Invalid when the port cannot be had.
Socket listen_loopback(std::uint16_t port = 0, bool reuse_address = false, int backlog = 64);

// A connection to 127.0.0.1:`port` whose receives give up after `receive_timeout`; invalid when refused.
Socket connect_loopback(std::uint16_t port, std::chrono::milliseconds receive_timeout = std::chrono::seconds(10));

}  // namespace lv::test
