#include "net/poller.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <unordered_map>

namespace lv::net::detail {

struct Poller::State {
    int wake_fd = -1;
    std::vector<pollfd> fds;  // fds[0] is the wake-up descriptor
    std::unordered_map<curl_socket_t, std::size_t> index;
};

Poller::Poller() : state_(std::make_unique<State>()) {
    state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->wake_fd < 0) throw std::runtime_error("eventfd failed");
    state_->fds.push_back({state_->wake_fd, POLLIN, 0});
}

Poller::~Poller() { ::close(state_->wake_fd); }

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
    if (events & kReadable) mask |= POLLIN;
    if (events & kWritable) mask |= POLLOUT;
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
    int n = ::poll(s.fds.data(), s.fds.size(), ms);
    if (n <= 0) return ready;  // time passed, or a signal: the caller simply looks again
    if (s.fds[0].revents) {
        std::uint64_t count;
        while (::read(s.wake_fd, &count, sizeof count) > 0) {
        }
    }
    for (std::size_t i = 1; i < s.fds.size(); ++i) {
        const short r = s.fds[i].revents;
        if (!r) continue;
        int events = 0;
        if (r & (POLLIN | POLLPRI)) events |= kReadable;
        if (r & POLLOUT) events |= kWritable;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) events = kReadable | kWritable;
        ready.push_back({s.fds[i].fd, events});
    }
    return ready;
}

void Poller::wake() {
    std::uint64_t one = 1;
    (void)!::write(state_->wake_fd, &one, sizeof one);
}

}  // namespace lv::net::detail
