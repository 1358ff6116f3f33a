#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "net/poller.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

namespace lv::net::detail {
namespace {

using namespace std::chrono_literals;

void close_socket(curl_socket_t s) {
#ifdef _WIN32
    ::closesocket(s);
#else
    ::close(s);
#endif
}

// A datagram socket on 127.0.0.1: always writable, readable once something was sent to it.
struct Endpoint {
    curl_socket_t socket;
    sockaddr_in address{};

    Endpoint() {
        socket = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
    }
    Endpoint(const Endpoint&) = delete;
    ~Endpoint() {
        if (socket != CURL_SOCKET_BAD) close_socket(socket);
    }
    // Closes now, as curl does after unwatching (or not) a socket.
    void close() {
        close_socket(socket);
        socket = CURL_SOCKET_BAD;
    }
    void send_to(const Endpoint& peer) const {
        const char byte = 'x';
        ::sendto(socket, &byte, 1, 0, reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
    }
};

// One wait: socket -> events, each socket at most once.
std::map<curl_socket_t, int> ready_of(Poller& poller, std::chrono::milliseconds timeout) {
    std::map<curl_socket_t, int> out;
    for (const auto& r : poller.wait(timeout)) {
        EXPECT_FALSE(out.contains(r.socket)) << "reported twice: " << r.socket;
        out[r.socket] = r.events;
    }
    return out;
}

// The events of a socket that is ready now; waits for the datagram to arrive, with a bound.
std::map<curl_socket_t, int> ready_now(Poller& poller, std::size_t expected) {
    std::map<curl_socket_t, int> out;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (out.size() < expected && std::chrono::steady_clock::now() < until) {
        for (auto [socket, events] : ready_of(poller, 100ms)) out[socket] |= events;
    }
    return out;
}

TEST(Poller, ReportsWhatEachSocketIsWatchedFor) {
    Poller poller;
    Endpoint quiet, spoken, sender, unwatched;
    sender.send_to(spoken);
    sender.send_to(unwatched);
    poller.watch(quiet.socket, kReadable);
    poller.watch(spoken.socket, kReadable);
    poller.watch(sender.socket, kWritable);

    auto ready = ready_now(poller, 2);
    EXPECT_EQ(ready, (std::map<curl_socket_t, int>{{spoken.socket, kReadable}, {sender.socket, kWritable}}));

    // A change of interest takes effect at the next wait; events 0 ends the watch.
    poller.watch(spoken.socket, kReadable | kWritable);
    poller.watch(sender.socket, 0);
    poller.watch(unwatched.socket, 0);  // never watched: nothing to do
    ready = ready_of(poller, 0ms);
    EXPECT_EQ(ready, (std::map<curl_socket_t, int>{{spoken.socket, kReadable | kWritable}}));
}

TEST(Poller, ManySocketsComingAndGoing) {
    Poller poller;
    Endpoint sender;
    std::vector<std::unique_ptr<Endpoint>> open;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 150; ++i) {
            open.push_back(std::make_unique<Endpoint>());
            poller.watch(open.back()->socket, kReadable);
        }
        // Every third is unwatched and closed; of the rest, every other one is sent to.
        std::vector<std::unique_ptr<Endpoint>> kept;
        std::map<curl_socket_t, int> expected;
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (i % 3 == 0) {
                poller.watch(open[i]->socket, 0);
                continue;  // closed as it goes out of scope
            }
            if (i % 2 == 0) {
                sender.send_to(*open[i]);
                expected[open[i]->socket] = kReadable;
            }
            kept.push_back(std::move(open[i]));
        }
        open = std::move(kept);
        EXPECT_EQ(ready_now(poller, expected.size()), expected) << "round " << round;
        // Read nothing: level-triggered, the same sockets are ready again.
        EXPECT_EQ(ready_of(poller, 0ms), expected) << "round " << round;
        for (auto& e : open) poller.watch(e->socket, 0);
        EXPECT_TRUE(ready_of(poller, 0ms).empty());
        for (auto& e : open) poller.watch(e->socket, kReadable);
        for (auto& [socket, events] : expected) {
            char drain[8];
            ::recv(socket, drain, sizeof drain, 0);
        }
    }
}

TEST(Poller, ASocketNumberReusedAtOnce) {
    Poller poller;
    Endpoint sender;
    struct Case {
        const char* name;
        bool unwatch_first;  // curl unwatches before it closes; a socket may also just be closed
    };
    for (const Case c : {Case{"unwatched, then closed", true}, Case{"closed while watched", false}}) {
        auto old = std::make_unique<Endpoint>();
        sender.send_to(*old);
        poller.watch(old->socket, kReadable);
        ASSERT_EQ(ready_now(poller, 1).size(), 1u) << c.name;
        const curl_socket_t number = old->socket;
        if (c.unwatch_first) poller.watch(number, 0);
        old->close();

        Endpoint fresh;  // on POSIX the lowest free number: the one just closed
        poller.watch(fresh.socket, kReadable);
        // The old socket's datagram must not show up as the new one's.
        auto before = ready_of(poller, 0ms);
        EXPECT_FALSE(before.contains(fresh.socket)) << c.name << " (reused: " << (fresh.socket == number) << ")";
        if (c.unwatch_first) {
            EXPECT_TRUE(before.empty()) << c.name;
        }
        sender.send_to(fresh);
        auto after = ready_now(poller, 1);
        EXPECT_EQ(after[fresh.socket], kReadable) << c.name;
        poller.watch(fresh.socket, 0);
    }
}

TEST(Poller, TimeOnlyAndWakeUps) {
    Poller poller;
    Endpoint quiet;
    poller.watch(quiet.socket, kReadable);

    // Nothing ready: the wait lasts its time, not less, and reports nothing.
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_TRUE(poller.wait(50ms).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - begun, 49ms);

    // A wake-up from another thread ends a wait without a limit; it is not reported as a socket.
    std::thread waker([&] { poller.wake(); });
    EXPECT_TRUE(poller.wait(std::nullopt).empty());
    waker.join();
    // Several wake-ups before a wait end that one wait only.
    poller.wake();
    poller.wake();
    EXPECT_TRUE(poller.wait(std::nullopt).empty());
    const auto again = std::chrono::steady_clock::now();
    EXPECT_TRUE(poller.wait(20ms).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - again, 19ms);
}

}  // namespace
}  // namespace lv::net::detail
