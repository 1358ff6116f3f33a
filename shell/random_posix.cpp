#include <sys/random.h>

#include <cerrno>

#include "shell/random.hpp"

namespace lv::shell {

bool system_random(unsigned char* out, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = ::getrandom(out + got, size - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        got += std::size_t(n);
    }
    return true;
}

}  // namespace lv::shell
