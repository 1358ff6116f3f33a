// Version and date readers never crash; a version that reads writes back to the same text, and the
// order is a strict weak order on what reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/sys/version.hpp"
#include "updater/publication_date.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto v = lv::sys::read_version_text(text);
    if (v) {
        if (lv::sys::write_version_text(*v) != text) std::abort();
        if (lv::sys::compare_versions(*v, *v) != 0) std::abort();
    }
    // Two versions split at the first blank: the order must be antisymmetric.
    if (auto blank = text.find(' '); blank != std::string_view::npos) {
        auto x = lv::sys::read_version_text(text.substr(0, blank));
        auto y = lv::sys::read_version_text(text.substr(blank + 1));
        if (x && y && lv::sys::compare_versions(*x, *y) != -lv::sys::compare_versions(*y, *x)) std::abort();
    }
    auto t = lv::updater::read_publication_date(text);
    if (t) {
        if (t->month < 1 || t->month > 12 || t->day < 1 || t->day > 31 || t->hour > 23 || t->minute > 59 ||
            t->second > 59 || t->nanosecond > 999'999'999)
            std::abort();
    }
    return 0;
}
