/*
 * Checks `lv::engine::prefer_large_pages` against the kernel's THPeligible flag for the mapping
 * that holds an address, read from /proc/self/smaps. A reserved, untouched 16 MiB block must
 * become eligible after the call. A 4 KiB block, or a null pointer with size 0, must be left as it
 * was. The large-page test is skipped unless the kernel gives huge pages only on madvise.
 */
#include "engine/src/sys/heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The kernel's own word on one mapping of this process: may it be backed by large pages?
std::optional<bool> large_pages_allowed(const void* address) {
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // A header line "from-to ..." starts each mapping, and its field lines follow. The dash
        // check stops field names that begin with hex letters, such as "AnonHugePages", from
        // parsing as headers.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        // Any '1' in the rest of the line counts as eligible.
        if (inside && line.starts_with("THPeligible:")) return line.find('1') != std::string::npos;
    }
    return std::nullopt;
}

bool large_pages_on_advice() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    // The active mode is the one in brackets. An unreadable file leaves `text` empty, which reads
    // as false.
    return text.find("[madvise]") != std::string::npos;
}

TEST(PreferLargePages, MarksALargeFreshBlockForLargePages) {
    if (!large_pages_on_advice()) GTEST_SKIP() << "large pages are not given on advice on this system";
    // Large enough for malloc to map it by itself and to hold whole 2 MiB pages.
    std::vector<std::uint8_t> block;
    // The middle address, 8 MiB in, lies inside a whole aligned 2 MiB page wherever the block
    // starts.
    block.reserve(16u << 20);
    const void* middle = block.data() + (8u << 20);
    ASSERT_EQ(large_pages_allowed(middle), false);
    lv::engine::prefer_large_pages(block.data(), block.capacity());
    EXPECT_EQ(large_pages_allowed(middle), true);
}

TEST(PreferLargePages, LeavesBlocksWithoutAWholeLargePageAlone) {
    std::vector<std::uint8_t> small(4096, 7);
    lv::engine::prefer_large_pages(small.data(), small.size());
    lv::engine::prefer_large_pages(nullptr, 0);
    EXPECT_EQ(small, std::vector<std::uint8_t>(4096, 7));
}

}  // namespace
