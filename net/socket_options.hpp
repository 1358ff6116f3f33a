#pragma once
// The one socket option the transfers set themselves (curl sets the keep-alive times): how many
// unanswered keep-alive probes end a connection. Platform part: socket_options_posix.cpp /
// socket_options_windows.cpp.
#include <cstdint>

namespace lv::net {

// `socket` is a POSIX descriptor or a Windows SOCKET. A failure is not reported: the system's own
// count then applies.
void set_keepalive_count(std::intptr_t socket, int count);

}  // namespace lv::net
