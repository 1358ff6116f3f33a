#pragma once
// The C heap's own housekeeping, where the platform lets the program steer it.
#include <cstddef>

namespace lv::engine {

// Called first thing in main, before any thread starts. The allocator otherwise gives each of the
// run time's threads a heap of its own and keeps what is freed there, so large loads that land on
// ever other threads leave the process ever larger.
void limit_heap_arenas();

// Hands the heap's free memory back to the system: called after a large subscription load, whose
// freed value would otherwise stay resident.
void release_free_heap();

// A body at least this large is a large load.
constexpr std::size_t kLargeLoadBytes = std::size_t{1} << 20;

}  // namespace lv::engine
