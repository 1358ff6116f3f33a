#include <windows.h>
#include <bcrypt.h>

#include "shell/random.hpp"

namespace lv::shell {

bool system_random(unsigned char* out, std::size_t size) {
    return BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace lv::shell
