#include "net/poller.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <unordered_set>

namespace lv::net::detail {

// epoll, so that a wait costs what is ready, not what is watched: with a thousand sockets in flight
// poll(2) walked all of them on every wake-up.
struct Poller::State {
    int epoll_fd = -1;
    int wake_fd = -1;
    std::unordered_set<curl_socket_t> watched;  // in the epoll set, as far as this poller knows
};

namespace {

// Level-triggered: what does not fit in one wait is reported by the next.
constexpr int kBatch = 256;

bool control(int epoll_fd, int op, curl_socket_t socket, std::uint32_t mask) {
    epoll_event event{};
    event.events = mask;
    event.data.fd = socket;
    return ::epoll_ctl(epoll_fd, op, socket, &event) == 0;
}

}  // namespace

Poller::Poller() : state_(std::make_unique<State>()) {
    auto& s = *state_;
    s.epoll_fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (s.epoll_fd < 0) throw std::runtime_error("epoll_create1 failed");
    s.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (s.wake_fd < 0 || !control(s.epoll_fd, EPOLL_CTL_ADD, s.wake_fd, EPOLLIN)) {
        if (s.wake_fd >= 0) ::close(s.wake_fd);
        ::close(s.epoll_fd);
        throw std::runtime_error("eventfd failed");
    }
}

Poller::~Poller() {
    ::close(state_->wake_fd);
    ::close(state_->epoll_fd);
}

void Poller::watch(curl_socket_t socket, int events) {
    auto& s = *state_;
    std::uint32_t mask = 0;
    if (events & kReadable) mask |= EPOLLIN;
    if (events & kWritable) mask |= EPOLLOUT;
    auto found = s.watched.find(socket);
    if (mask == 0) {
        if (found == s.watched.end()) return;
        s.watched.erase(found);
        // Already gone from the set when the socket was closed first: nothing to undo then.
        control(s.epoll_fd, EPOLL_CTL_DEL, socket, 0);
        return;
    }
    // A socket closed without being unwatched left the set by itself, and its number may since be a
    // new socket: whichever call does not fit the set's real state, the other one does.
    const int first = found != s.watched.end() ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    const int second = found != s.watched.end() ? EPOLL_CTL_ADD : EPOLL_CTL_MOD;
    if (control(s.epoll_fd, first, socket, mask) || control(s.epoll_fd, second, socket, mask))
        s.watched.insert(socket);
    else if (found != s.watched.end())
        s.watched.erase(found);
}

std::vector<ReadySocket> Poller::wait(std::optional<std::chrono::milliseconds> timeout) {
    auto& s = *state_;
    int ms = -1;
    if (timeout) ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, 60'000));
    std::array<epoll_event, kBatch> events;
    std::vector<ReadySocket> ready;
    const int n = ::epoll_wait(s.epoll_fd, events.data(), kBatch, ms);
    if (n <= 0) return ready;  // time passed, or a signal: the caller simply looks again
    ready.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const std::uint32_t r = events[i].events;
        const int fd = events[i].data.fd;
        if (fd == s.wake_fd) {
            std::uint64_t count;
            while (::read(s.wake_fd, &count, sizeof count) > 0) {
            }
            continue;
        }
        int what = 0;
        if (r & (EPOLLIN | EPOLLPRI | EPOLLRDHUP)) what |= kReadable;
        if (r & EPOLLOUT) what |= kWritable;
        if (r & (EPOLLERR | EPOLLHUP)) what = kReadable | kWritable;
        ready.push_back({fd, what});
    }
    return ready;
}

void Poller::wake() {
    std::uint64_t one = 1;
    (void)!::write(state_->wake_fd, &one, sizeof one);
}

}  // namespace lv::net::detail
