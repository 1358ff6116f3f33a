#pragma once
// The few socket calls the engine needs, one form per platform (sockets_posix.cpp / sockets_windows.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::engine {

// Opens a TCP listener on 127.0.0.1 at `port` (0: the system picks), reads the port it got and closes it
// again. Nothing when the listener cannot be opened.
std::optional<std::uint16_t> listen_loopback_once(std::uint16_t port);

// A plain blocking TCP connect to 127.0.0.1 at `port`, closed at once: true when it connected.
bool connect_loopback_once(std::uint16_t port);

// One result of the system's name resolution, in the order the system gave it.
struct ResolvedAddress {
    bool ipv4 = false;
    std::string text;  // dotted decimal for IPv4, the usual text form for IPv6
};

// Resolves `host` together with `port` (an address literal stands for itself); empty when it fails.
std::vector<ResolvedAddress> resolve_host(std::string_view host, std::uint16_t port);

}  // namespace lv::engine
