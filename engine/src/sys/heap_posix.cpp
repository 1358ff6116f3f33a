// glibc's malloc: a cap on its arenas and an explicit trim.
#include <malloc.h>

#include "engine/src/sys/heap.hpp"

namespace lv::engine {

// Two arenas: threads share them with little contention (the program allocates in bursts on one
// thread at a time), and freed memory is reused instead of kept per thread.
constexpr int kHeapArenas = 2;

void limit_heap_arenas() { ::mallopt(M_ARENA_MAX, kHeapArenas); }

void release_free_heap() { ::malloc_trim(0); }

}  // namespace lv::engine
