/*
 * Passes the option straight to InternetSetOptionW with no handle or buffer, discarding its
 * result.
 */
#include "engine/src/wininet.hpp"

#include <windows.h>
#include <wininet.h>

namespace lv::engine {

void internet_set_option(std::uint32_t option) {
    ::InternetSetOptionW(nullptr, static_cast<DWORD>(option), nullptr, 0);
}

}  // namespace lv::engine
