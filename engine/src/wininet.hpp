#pragma once
// WinINet's InternetSetOptionW with no handle and no buffer: the real call on Windows
// (wininet_windows.cpp), an entry in the stand-ins' journal elsewhere (wininet_posix.cpp).
#include <cstdint>

namespace lv::engine {

constexpr std::uint32_t kInternetOptionRefresh = 37;
constexpr std::uint32_t kInternetOptionSettingsChanged = 39;

// The result is of no use to the caller and is not reported.
void internet_set_option(std::uint32_t option);

}  // namespace lv::engine
