/*
 * Sets TCP_KEEPCNT on the descriptor; setsockopt's result is ignored.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "net/socket_options.hpp"

namespace lv::net {

void set_keepalive_count(std::intptr_t socket, int count) {
    ::setsockopt(static_cast<int>(socket), IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
}

}  // namespace lv::net
