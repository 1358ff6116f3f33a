/*
 * Waits with WSAPoll over a table whose entry 0 is a UDP socket bound to a loopback port that the
 * system picks. wake() sends that socket one datagram, which makes it readable and ends the
 * WSAPoll. watch() only turns events into POLLRDNORM and POLLWRNORM and hands them to the
 * PollTable. wait() drains the wake-up socket, then reports every other entry that has events. The
 * constructor's WSAStartup is paired with WSACleanup in the destructor.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/poller.hpp"
#include "net/poll_table.hpp"

#include <algorithm>
#include <stdexcept>

namespace lv::net::detail {

// WSAPoll has no event descriptor to wake it: a datagram to a loopback socket of our own does it.
struct Poller::State {
    SOCKET wake = INVALID_SOCKET;
    sockaddr_in wake_address{};
    PollTable<WSAPOLLFD, curl_socket_t> table;  // entry 0 is the wake-up socket
};

Poller::Poller() : state_(std::make_unique<State>()) {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup failed");
    auto& s = *state_;
    s.wake = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s.wake == INVALID_SOCKET) throw std::runtime_error("wake-up socket failed");
    s.wake_address.sin_family = AF_INET;
    s.wake_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    s.wake_address.sin_port = 0;
    int length = sizeof s.wake_address;
    u_long non_blocking = 1;
    // Port 0 lets bind pick a free port, and getsockname writes it back into wake_address, the
    // address that wake() sends to. The socket is made non-blocking so that the drain loop in
    // wait() stops once nothing is queued.
    if (::bind(s.wake, reinterpret_cast<sockaddr*>(&s.wake_address), sizeof s.wake_address) != 0 ||
        ::getsockname(s.wake, reinterpret_cast<sockaddr*>(&s.wake_address), &length) != 0 ||
        ::ioctlsocket(s.wake, FIONBIO, &non_blocking) != 0) {
        ::closesocket(s.wake);
        throw std::runtime_error("wake-up socket failed");
    }
    s.table.fds.push_back({s.wake, POLLRDNORM, 0});
}

Poller::~Poller() {
    ::closesocket(state_->wake);
    ::WSACleanup();
}

void Poller::watch(curl_socket_t socket, int events) {
    short mask = 0;
    if (events & kReadable) mask |= POLLRDNORM;
    if (events & kWritable) mask |= POLLWRNORM;
    state_->table.watch(socket, mask);
}

std::vector<ReadySocket> Poller::wait(std::optional<std::chrono::milliseconds> timeout) {
    auto& s = *state_;
    int ms = -1;
    // The timeout is clamped to 0..60000 ms, so 90 s waits 60 s and a negative time polls once. No
    // timeout stays -1, which means no limit.
    if (timeout) ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, 60'000));
    std::vector<ReadySocket> ready;
    const int n = ::WSAPoll(s.table.fds.data(), static_cast<ULONG>(s.table.fds.size()), ms);
    if (n <= 0) return ready;  // time passed or a failure: the caller simply looks again
    // Every queued datagram is read, so several wake() calls end this one wait and leave the next
    // wait undisturbed.
    if (s.table.fds[0].revents) {
        char drain[64];
        while (::recv(s.wake, drain, sizeof drain, 0) > 0) {
        }
    }
    for (std::size_t i = 1; i < s.table.fds.size(); ++i) {
        const short r = s.table.fds[i].revents;
        if (!r) continue;
        int events = 0;
        if (r & (POLLRDNORM | POLLRDBAND)) events |= kReadable;
        if (r & POLLWRNORM) events |= kWritable;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) events = kReadable | kWritable;
        ready.push_back({s.table.fds[i].fd, events});
    }
    return ready;
}

void Poller::wake() {
    const char one = 1;
    (void)::sendto(state_->wake, &one, 1, 0, reinterpret_cast<const sockaddr*>(&state_->wake_address),
                   sizeof state_->wake_address);
}

}  // namespace lv::net::detail
