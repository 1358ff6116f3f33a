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
    auto parsed = lv::engine::parse_json(text);
    if (parsed) {
        const auto written = lv::engine::write_json(*parsed);
        auto again = lv::engine::parse_json(written);
        if (!again || lv::engine::write_json(*again) != written) std::abort();
        std::string appended = "x";
        lv::engine::append_json(appended, *parsed);
        if (std::string_view(appended).substr(1) != written) std::abort();
    }
    auto elements = lv::engine::Json::array();
    auto read = lv::engine::read_json_elements(text, [&](lv::engine::Json&& e) { elements.push_back(std::move(e)); });
    if (read.has_value() != parsed.has_value()) std::abort();
    if (parsed && lv::engine::write_json(parsed->is_array() ? elements : *read) != lv::engine::write_json(*parsed))
        std::abort();
    const auto lossy = lv::engine::utf8_lossy(text);
    if (!lv::engine::is_valid_utf8(lossy)) std::abort();
    (void)lv::engine::trim_space(lossy);
    return 0;
}
