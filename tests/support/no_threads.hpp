#pragma once
// Leaves this process with no thread to be had, for a child process of a test that then shows what
// the program does when a thread cannot start. POSIX only; not under the address sanitizer, whose
// shadow memory needs an unbounded address space.
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

namespace lv::test {

// The address space is bounded just above what is in use, so that no new thread stack fits, and the
// stacks the C library keeps from ended threads are taken by threads that wait for good. False when
// a thread could still be started.
inline bool use_up_threads() {
    std::size_t in_use = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmSize:")) in_use = std::stoull(line.substr(7)) * 1024;
    if (in_use == 0) return false;
    rlimit bound{};
    if (::getrlimit(RLIMIT_AS, &bound) != 0) return false;
    bound.rlim_cur = in_use + (1u << 20);
    if (::setrlimit(RLIMIT_AS, &bound) != 0) return false;
    for (int kept = 0; kept < 10000; ++kept) {
        try {
            std::thread([] {
                for (;;) ::pause();
            }).detach();
        } catch (const std::system_error&) {
            return true;
        }
    }
    return false;
}

// Takes the bound away again: threads can then start once more.
inline bool lift_thread_bound() {
    rlimit bound{};
    if (::getrlimit(RLIMIT_AS, &bound) != 0) return false;
    bound.rlim_cur = bound.rlim_max;
    return ::setrlimit(RLIMIT_AS, &bound) == 0;
}

}  // namespace lv::test
