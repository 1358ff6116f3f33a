#pragma once
// The system's random source (random_posix.cpp, random_windows.cpp).
#include <cstddef>

namespace lv::shell {

// Fills the buffer from the system's random source; false when it has none.
bool system_random(unsigned char* out, std::size_t size);

}  // namespace lv::shell
