#pragma once
// The transfer thread's wait over the sockets curl asks it to watch. Platform code lives in
// poller_posix.cpp / poller_windows.cpp.
#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace lv::net::detail {

enum SocketEvents : int { kReadable = 1, kWritable = 2 };

struct ReadySocket {
    curl_socket_t socket;
    int events;  // kReadable | kWritable, or both on an error or hang-up (curl finds out which)
};

class Poller {
public:
    Poller();
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // events 0 stops watching the socket.
    void watch(curl_socket_t socket, int events);
    // Until a watched socket is ready, wake() is called or the time has passed (none: no limit).
    std::vector<ReadySocket> wait(std::optional<std::chrono::milliseconds> timeout);
    // From any thread: ends the current or the next wait().
    void wake();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace lv::net::detail
