// The Windows CRT allocates from the one process heap, shared by all threads; the heap decommits
// large free blocks itself. Nothing to steer.
#include "engine/src/sys/heap.hpp"

namespace lv::engine {

void limit_heap_arenas() {}

void release_free_heap() {}

}  // namespace lv::engine
