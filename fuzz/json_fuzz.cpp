// The strict JSON reader never crashes and what it accepts writes back to text it accepts again;
// the element-wise reader agrees with it on every text, and appending writes what write_json writes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = lv::sys::parse_json(text);
    if (parsed) {
        const auto written = lv::sys::write_json(*parsed);
        auto again = lv::sys::parse_json(written);
        if (!again || lv::sys::write_json(*again) != written) std::abort();
        std::string appended = "x";
        lv::sys::append_json(appended, *parsed);
        if (std::string_view(appended).substr(1) != written) std::abort();
    }
    auto elements = lv::sys::Json::array();
    auto read = lv::sys::read_json_elements(text, [&](lv::sys::Json&& e) { elements.push_back(std::move(e)); });
    if (read.has_value() != parsed.has_value()) std::abort();
    if (parsed && lv::sys::write_json(parsed->is_array() ? elements : *read) != lv::sys::write_json(*parsed))
        std::abort();
    const auto lossy = lv::sys::utf8_lossy(text);
    if (!lv::sys::is_valid_utf8(lossy)) std::abort();
    (void)lv::sys::trim_space(lossy);
    return 0;
}
