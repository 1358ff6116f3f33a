#include "net/poller.hpp"
#include "net/poll_table.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace lv::net::detail {

struct Poller::State {
    int wake_fd = -1;
    PollTable<pollfd, curl_socket_t> table;  // entry 0 is the wake-up descriptor
};

Poller::Poller() : state_(std::make_unique<State>()) {
    state_->wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state_->wake_fd < 0) throw std::runtime_error("eventfd failed");
    state_->table.fds.push_back({state_->wake_fd, POLLIN, 0});
}

Poller::~Poller() { ::close(state_->wake_fd); }

void Poller::watch(curl_socket_t socket, int events) {
    short mask = 0;
    if (events & kReadable) mask |= POLLIN;
    if (events & kWritable) mask |= POLLOUT;
    state_->table.watch(socket, mask);
}

std::vector<ReadySocket> Poller::wait(std::optional<std::chrono::milliseconds> timeout) {
    auto& s = *state_;
    int ms = -1;
    if (timeout) ms = static_cast<int>(std::clamp<long long>(timeout->count(), 0, 60'000));
    std::vector<ReadySocket> ready;
    int n = ::poll(s.table.fds.data(), s.table.fds.size(), ms);
    if (n <= 0) return ready;  // time passed, or a signal: the caller simply looks again
    if (s.table.fds[0].revents) {
        std::uint64_t count;
        while (::read(s.wake_fd, &count, sizeof count) > 0) {
        }
    }
    for (std::size_t i = 1; i < s.table.fds.size(); ++i) {
        const short r = s.table.fds[i].revents;
        if (!r) continue;
        int events = 0;
        if (r & (POLLIN | POLLPRI)) events |= kReadable;
        if (r & POLLOUT) events |= kWritable;
        if (r & (POLLERR | POLLHUP | POLLNVAL)) events = kReadable | kWritable;
        ready.push_back({s.table.fds[i].fd, events});
    }
    return ready;
}

void Poller::wake() {
    std::uint64_t one = 1;
    (void)!::write(state_->wake_fd, &one, sizeof one);
}

}  // namespace lv::net::detail
