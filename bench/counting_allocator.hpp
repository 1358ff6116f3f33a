#pragma once
// Counts the C++ heap of a benchmark program by replacing the global allocator, but only inside a
// HeapWindow: outside one, new and delete cost a relaxed load more than malloc and free, so the
// timed benchmarks of the same program run at the allocator's own speed. Include it in exactly one
// file of a program.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_counting{false};
// Signed: a block allocated before the window and freed inside it takes its bytes off. What is
// live inside the window above its start is the same as if every block had been counted.
std::atomic<std::ptrdiff_t> g_live{0};
std::atomic<std::ptrdiff_t> g_peak{0};

void* counted_alloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (!g_counting.load(std::memory_order_relaxed)) return p;
    const auto usable = static_cast<std::ptrdiff_t>(malloc_usable_size(p));
    const std::ptrdiff_t now = g_live.fetch_add(usable, std::memory_order_relaxed) + usable;
    std::ptrdiff_t peak = g_peak.load(std::memory_order_relaxed);
    while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}

void counted_free(void* p) noexcept {
    if (p == nullptr) return;
    if (g_counting.load(std::memory_order_relaxed))
        g_live.fetch_sub(static_cast<std::ptrdiff_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}

// The most C++ heap live at once, in bytes above what was live when the window opened. The work
// it measures may run on other threads: they are handed it after the window opens.
class HeapWindow {
public:
    HeapWindow() {
        g_live.store(0);
        g_peak.store(0);
        g_counting.store(true);
    }
    ~HeapWindow() { g_counting.store(false); }
    HeapWindow(const HeapWindow&) = delete;
    HeapWindow& operator=(const HeapWindow&) = delete;
    std::size_t peak() const { return static_cast<std::size_t>(std::max<std::ptrdiff_t>(g_peak.load(), 0)); }
};

}  // namespace

void* operator new(std::size_t size) { return counted_alloc(size); }
void* operator new[](std::size_t size) { return counted_alloc(size); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
