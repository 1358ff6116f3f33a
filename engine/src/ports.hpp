#pragma once
// Choosing the core's local ports and waiting until the core listens.
#include <chrono>
#include <cstdint>
#include <functional>

namespace lv::engine {

// `preferred` when a listener on 127.0.0.1 can take it; else a port the system picks; `preferred` again
// when even that fails.
std::uint16_t probe_port(std::uint16_t preferred);

// A free port that the system picks, other than `avoid`; `avoid` itself when the system gives none.
std::uint16_t system_port_except(std::uint16_t avoid);

constexpr std::chrono::milliseconds kPortWait{6000};
constexpr std::chrono::milliseconds kPortWaitPause{150};

// True once a TCP connection to 127.0.0.1:`port` succeeds within 6 seconds. `ended` is asked after each
// failed attempt: once the core has ended it can no longer open its port, so waiting on is pointless.
bool wait_for_port(std::uint16_t port, const std::function<bool()>& ended = {},
                   std::chrono::milliseconds limit = kPortWait);

}  // namespace lv::engine
