/*
 * Picks the core's loopback ports by opening and closing a listener, and polls with connect
 * attempts until the core listens.
 */
#include "engine/src/ports.hpp"

#include <thread>

#include "engine/src/sockets.hpp"

namespace lv::engine {

std::uint16_t probe_port(std::uint16_t preferred) {
    if (listen_loopback_once(preferred)) return preferred;
    return listen_loopback_once(0).value_or(preferred);
}

std::uint16_t system_port_except(std::uint16_t avoid) {
    // The system may hand back `avoid` itself, so up to eight fresh picks are tried before giving
    // up.
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto port = listen_loopback_once(0);
        if (!port) break;
        if (*port != avoid) return *port;
    }
    return avoid;
}

bool wait_for_port(std::uint16_t port, const std::function<bool()>& ended, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The deadline is checked only before each attempt, so a blocking connect started just
        // before it can run past the limit.
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (connect_loopback_once(port)) return true;
        // Asked only after a failed connect, so a core that opened its port and then ended still
        // counts as ready.
        if (ended && ended()) return false;
        std::this_thread::sleep_for(kPortWaitPause);
    }
}

}  // namespace lv::engine
