/*
 * Checks the heap helpers `prefer_large_pages` and `populate_pages` against what the kernel
 * reports for this process in /proc/self/smaps. `mapping_field` finds the mapping that holds an
 * address and returns the text after one field name. `large_pages_allowed` and `resident_kib` turn
 * that text into a flag or a number. Each test reserves a large vector without touching it, so the
 * tests see a fresh mapping. The large-page test is skipped unless transparent huge pages are
 * given only on madvise.
 */
#include "engine/src/sys/heap.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace lv::sys {
namespace {

// The kernel's own line of the given field on the mapping of this process that holds the address.
std::optional<std::string> mapping_field(const void* address, std::string_view field) {
    // smaps gives a header line "from-to perms ..." in hex for each mapping, followed by its field
    // lines, so `inside` is reset at every header and stays set only for the mapping holding `at`.
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream head(line);
        // The dash check keeps field lines from passing as headers: "AnonHugePages:" parses "A" as
        // hex 0xA, but then `dash` reads 'n' and the test fails.
        if (head >> std::hex >> from >> dash >> to && dash == '-') {
            inside = from <= at && at < to;
            continue;
        }
        // Returns everything after the field name, with its padding, e.g. "Rss:   16384 kB" gives
        // "   16384 kB".
        if (inside && line.starts_with(field)) return line.substr(field.size());
    }
    return std::nullopt;
}

// May the mapping be backed by large pages?
std::optional<bool> large_pages_allowed(const void* address) {
    auto value = mapping_field(address, "THPeligible:");
    if (!value) return std::nullopt;
    // Any '1' in the value counts as yes, so "    1" gives true and "    0" gives false.
    return value->find('1') != std::string::npos;
}

// Its resident KiB.
std::optional<long> resident_kib(const void* address) {
    auto value = mapping_field(address, "Rss:");
    if (!value) return std::nullopt;
    // `std::stol` skips the leading blanks and stops at " kB", so "   16384 kB" gives 16384. It
    // throws if no number follows.
    return std::stol(*value);
}

// The kernel marks the active mode in brackets, e.g. "always [madvise] never" gives true. If the
// file cannot be read, `text` stays empty and the result is false.
bool large_pages_on_advice() {
    std::ifstream mode("/sys/kernel/mm/transparent_hugepage/enabled");
    std::string text;
    std::getline(mode, text);
    return text.find("[madvise]") != std::string::npos;
}

TEST(PreferLargePages, MarksALargeFreshBlockForLargePages) {
    if (!large_pages_on_advice()) GTEST_SKIP() << "large pages are not given on advice on this system";
    // Large enough for malloc to map it by itself and to hold whole 2 MiB pages.
    std::vector<std::uint8_t> block;
    // Only reserved, never written. The address 8 MiB in lies inside a whole 2 MiB-aligned page
    // wherever the block starts, and in madvise mode it is not eligible before the advice.
    block.reserve(16u << 20);
    const void* middle = block.data() + (8u << 20);
    ASSERT_EQ(large_pages_allowed(middle), false);
    prefer_large_pages(block.data(), block.capacity());
    EXPECT_EQ(large_pages_allowed(middle), true);
}

// 4096 bytes cannot hold an aligned 2 MiB page, and a null pointer with size 0 must also be
// accepted. Either way the bytes must come back unchanged.
TEST(PreferLargePages, LeavesBlocksWithoutAWholeLargePageAlone) {
    std::vector<std::uint8_t> small(4096, 7);
    prefer_large_pages(small.data(), small.size());
    prefer_large_pages(nullptr, 0);
    EXPECT_EQ(small, std::vector<std::uint8_t>(4096, 7));
}

TEST(PopulatePages, MakesAFreshBlockResidentAndKeepsWhatABlockHolds) {
    std::vector<std::uint8_t> block;
    block.reserve(16u << 20);
    // An untouched reservation has no resident pages yet, so its Rss is below 1 MiB. After
    // population at least 15 of the 16 MiB must be resident, leaving 1 MiB of slack.
    const auto before = resident_kib(block.data());
    ASSERT_TRUE(before);
    ASSERT_LT(*before, 1024) << "a fresh block of its own mapping is not yet resident";
    populate_pages(block.data(), block.capacity());
    EXPECT_GE(resident_kib(block.data()).value_or(0), 15 * 1024);

    std::vector<std::uint8_t> filled(3u << 20);
    // Fills each byte with i*7 mod 256, so any zeroing or reordering by `populate_pages` would
    // show in the comparison.
    for (std::size_t i = 0; i < filled.size(); ++i) filled[i] = static_cast<std::uint8_t>(i * 7);
    const auto copy = filled;
    populate_pages(filled.data(), filled.size());
    // An unaligned start (offset 1) with a length far under a page, and then null with 0, must
    // both be accepted and change nothing.
    populate_pages(filled.data() + 1, 100);
    populate_pages(nullptr, 0);
    EXPECT_EQ(filled, copy);
}

}  // namespace

}  // namespace lv::sys
