// glibc's malloc: a cap on its arenas and an explicit trim.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "engine/src/sys/heap.hpp"

namespace lv::sys {

// Two arenas: threads share them with little contention (the program allocates in bursts on one
// thread at a time), and freed memory is reused instead of kept per thread.
constexpr int kHeapArenas = 2;

void limit_heap_arenas() { ::mallopt(M_ARENA_MAX, kHeapArenas); }

void release_free_heap() { ::malloc_trim(0); }

void prefer_large_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + kLargePage - 1) & ~(kLargePage - 1);
    const std::uintptr_t last = (begin + size) & ~(kLargePage - 1);
    // Advice only: where the system refuses, the memory simply stays in small pages.
    if (data && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

void populate_pages(const void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + size) & ~(page - 1);
    // Older kernels refuse the advice: the pages then fault in as they are written.
    if (data && last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

}  // namespace lv::sys
