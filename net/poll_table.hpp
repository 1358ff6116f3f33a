#pragma once
// The list of watched sockets both pollers hand to the system's poll call, with constant-time
// changes. PollFd is pollfd or WSAPOLLFD; entry 0 is the poller's own wake-up socket.
#include <cstddef>
#include <unordered_map>
#include <vector>

namespace lv::net::detail {

template <class PollFd, class Socket>
struct PollTable {
    std::vector<PollFd> fds;
    std::unordered_map<Socket, std::size_t> index;

    // mask 0 stops watching the socket.
    void watch(Socket socket, short mask) {
        auto found = index.find(socket);
        if (mask == 0) {
            if (found == index.end()) return;
            // Swap with the last entry so that removal stays constant time.
            const std::size_t at = found->second;
            index.erase(found);
            if (at != fds.size() - 1) {
                fds[at] = fds.back();
                index[fds[at].fd] = at;
            }
            fds.pop_back();
            return;
        }
        if (found != index.end()) {
            fds[found->second].events = mask;
            return;
        }
        index[socket] = fds.size();
        fds.push_back({socket, mask, 0});
    }
};

}  // namespace lv::net::detail
