// A subscription body as the server sends it: JSON, base64 of JSON, or anything at all. The
// reading must never crash, and the lenient decoder must agree with its own rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/src/sys/base64.hpp"
#include "src/main/subscription.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = lv::engine::base64_decode_lenient(text);
    if (decoded && decoded->size() > size) __builtin_trap();  // never more bytes out than characters in
    for (const auto& server : lv::app::parse_subscription_text(text)) {
        if (server.config.empty()) __builtin_trap();
        (void)lv::app::transport_of(server);
    }
    return 0;
}
