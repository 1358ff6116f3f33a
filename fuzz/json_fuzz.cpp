// The strict JSON reader never crashes and what it accepts writes back to text it accepts again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = lv::engine::parse_json(text);
    if (parsed) {
        const auto written = lv::engine::write_json(*parsed);
        auto again = lv::engine::parse_json(written);
        if (!again || lv::engine::write_json(*again) != written) std::abort();
    }
    const auto lossy = lv::engine::utf8_lossy(text);
    if (!lv::engine::is_valid_utf8(lossy)) std::abort();
    (void)lv::engine::trim_space(lossy);
    return 0;
}
