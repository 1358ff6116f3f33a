#pragma once
// The C heap's own housekeeping, where the platform lets the program steer it.
#include <cstddef>

namespace lv::sys {

// Called first thing in main, before any thread starts. The allocator otherwise gives each of the
// run time's threads a heap of its own and keeps what is freed there, so large loads that land on
// ever other threads leave the process ever larger.
void limit_heap_arenas();

// Hands the heap's free memory back to the system: called after a large subscription load, whose
// freed value would otherwise stay resident.
void release_free_heap();

// Asks for the block's memory in large pages where the system offers them. Fresh memory otherwise
// faults in 4 KiB at a time, and for a body of many megabytes those faults cost more than the
// transfer that fills it. Only whole large pages inside the block are touched; the block keeps
// its size and owner.
void prefer_large_pages(const void* data, std::size_t size);

// Faults the block's whole pages in now, without touching what they hold, as if each had been
// written. Called on a thread of its own ahead of one that fills the block, it takes the system's
// zeroing of fresh pages off the filling thread. Where the system cannot, it does nothing.
void populate_pages(const void* data, std::size_t size);

// A body at least this large is a large load.
constexpr std::size_t kLargeLoadBytes = std::size_t{1} << 20;

}  // namespace lv::sys
