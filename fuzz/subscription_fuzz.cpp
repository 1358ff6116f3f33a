// A subscription body as the server sends it: JSON, base64 of JSON, or anything at all. The
// reading must never crash, the lenient decoder must agree with its own rules, and the answer
// written from the records is the text of their items.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/json.hpp"
#include "src/main/subscription.hpp"
#include "tests/support/server_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto decoded = lv::sys::base64_decode_lenient(text);
    if (decoded && decoded->size() > size) __builtin_trap();  // never more bytes out than characters in
    const auto servers = lv::app::parse_subscription_text(text);
    for (const auto& server : servers) {
        if (server.config.empty()) __builtin_trap();
        (void)lv::app::transport_of(server);
    }
    if (lv::app::write_server_list(servers) != lv::sys::write_json(lv::test::server_list_items(servers)))
        __builtin_trap();
    return 0;
}
