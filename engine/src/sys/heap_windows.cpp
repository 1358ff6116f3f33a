// The Windows CRT allocates from the one process heap, shared by all threads; the heap decommits
// large free blocks itself. Nothing to steer.
#include "engine/src/sys/heap.hpp"

namespace lv::sys {

void limit_heap_arenas() {}

void release_free_heap() {}

// Large pages need a privilege the program does not hold; the block stays as it is.
void prefer_large_pages(const void*, std::size_t) {}

// Windows has no call that commits pages for writing without writing them; they fault in as written.
void populate_pages(const void*, std::size_t) {}

}  // namespace lv::sys
