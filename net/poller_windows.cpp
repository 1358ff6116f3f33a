#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/poller.hpp"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

namespace lv::net::detail {

// WSAPoll has no event descriptor to wake it: a datagram to a loopback socket of our own does it.
struct Poller::State {
    SOCKET wake = INVALID_SOCKET;
    sockaddr_in wake_address{};
    std::vector<WSAPOLLFD> fds;  // fds[0] is the wake-up socket
    std::unordered_map<curl_socket_t, std::size_t> index;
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
    if (::bind(s.wake, reinterpret_cast<sockaddr*>(&s.wake_address), sizeof s.wake_address) != 0 ||
        ::getsockname(s.wake, reinterpret_cast<sockaddr*>(&s.wake_address), &length) != 0 ||
        ::ioctlsocket(s.wake, FIONBIO, &non_blocking) != 0) {
        ::closesocket(s.wake);
        throw std::runtime_error("wake-up socket failed");
    }
    s.fds.push_back({s.wake, POLLRDNORM, 0});
}

Poller::~Poller() {
    ::closesocket(state_->wake);
    ::WSACleanup();
}

void Poller::watch(curl_socket_t socket, int events) {
    auto& s = *state_;
    auto found = s.index.find(socket);
    if (events == 0) {
        if (found == s.index.end()) return;
        // Swap with the last entry so that removal stays constant time.
        const std::size_t at = found->second;
        s.index.erase(found);
        if (at != s.fds.size() - 1) {
            s.fds[at] = s.fds.back();
            s.index[s.fds[at].fd] = at;
        }
        s.fds.pop_back();
        return;
    }
    short mask = 0;
    if (events & kReadable) mask |= POLLRDNORM;
    if (events & kWritable) mask |= POLLWRNORM;
    if (found != s.index.end()) {
        s.fds[found->second].events = mask;
        return;
    }
    s.index[socket] = s.fds.size();
    s.fds.push_back({socket, mask, 0});
}

std::vector<ReadySocket> Poller::wait(std::optional<std::chrono::milliseconds> timeout) {
    auto& s = *state_;
    int ms = -1;
    if (timeout) ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, 60'000));
    std::vector<ReadySocket> ready;
    const int n = ::WSAPoll(s.fds.data(), static_cast<ULONG>(s.fds.size()), ms);
    if (n <= 0) return ready;  // time passed or a failure: the caller simply looks again
    if (s.fds[0].revents) {
        char drain[64];
        while (::recv(s.wake, drain, sizeof drain, 0) > 0) {
        }
    }
    for (std::size_t i = 1; i < s.fds.size(); ++i) {
        const short r = s.fds[i].revents;
        if (!r) continue;
        int events = 0;
        if (r & (POLLRDNORM | POLLRDBAND)) events |= kReadable;
        if (r & POLLWRNORM) events |= kWritable;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) events = kReadable | kWritable;
        ready.push_back({s.fds[i].fd, events});
    }
    return ready;
}

void Poller::wake() {
    const char one = 1;
    (void)::sendto(state_->wake, &one, 1, 0, reinterpret_cast<const sockaddr*>(&state_->wake_address),
                   sizeof state_->wake_address);
}

}  // namespace lv::net::detail
