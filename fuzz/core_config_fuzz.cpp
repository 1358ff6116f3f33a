// build_core_config never crashes; what it builds is a stable object with exactly the two local inbounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/config/core_config.hpp"
#include "engine/src/sys/json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const auto socks = static_cast<std::uint16_t>(data[0] << 8 | data[1]);
    const auto http = static_cast<std::uint16_t>(data[2] << 8 | data[3]);
    const std::string_view config(reinterpret_cast<const char*>(data) + 4, size - 4);
    const auto built = lv::engine::build_core_config(config, socks, http);
    if (!built) {
        if (built.error().empty()) std::abort();
        return 0;
    }
    const auto doc = lv::sys::parse_json(*built);
    if (!doc || !doc->is_object()) std::abort();
    const auto& inbounds = doc->at("inbounds");
    if (!inbounds.is_array() || inbounds.size() != 2 || inbounds[0].at("port") != socks ||
        inbounds[1].at("port") != http)
        std::abort();
    if (!doc->contains("log") || !doc->contains("stats") || !doc->contains("policy")) std::abort();
    // Building from the result changes nothing.
    const auto rebuilt = lv::engine::build_core_config(*built, socks, http);
    if (!rebuilt || *rebuilt != *built) std::abort();
    return 0;
}
