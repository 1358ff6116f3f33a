#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/socket_options.hpp"

namespace lv::net {

// TCP_KEEPCNT from Windows 10 1703 on; mingw-w64's headers do not have it yet.
constexpr int kTcpKeepCount = 16;

void set_keepalive_count(std::intptr_t socket, int count) {
    ::setsockopt(static_cast<SOCKET>(socket), IPPROTO_TCP, kTcpKeepCount, reinterpret_cast<const char*>(&count),
                 sizeof count);
}

}  // namespace lv::net
