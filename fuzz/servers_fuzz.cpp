// Any subscription text gives records whose configs read back as the same server and always make
// a core configuration; reading it element by element gives exactly the whole document's records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/src/config/core_config.hpp"
#include "engine/src/servers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto servers = lv::engine::parse_servers(text);
    if (servers != lv::engine::parse_servers_whole(text)) std::abort();
    for (const auto& server : servers) {
        if (server.name.empty()) std::abort();
        auto again = lv::engine::parse_servers(server.config);
        if (again.size() != 1) std::abort();
        const auto& copy = again.front();
        if (copy.config != server.config || copy.address != server.address || copy.network != server.network ||
            copy.security != server.security || copy.port != server.port)
            std::abort();
        if (!lv::engine::build_core_config(server.config, 10808, 10809)) std::abort();
    }
    return 0;
}
