#pragma once
// Server records from a subscription: each usable core configuration becomes one `Server`.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lv::engine {

struct Server {
    std::string name;
    std::string config;  // the whole configuration, compact JSON with sorted keys
    std::string address;
    std::string network = "tcp";
    std::string security = "none";
    std::uint16_t port = 443;

    bool operator==(const Server&) const = default;
};

// Never fails: text that is not JSON, or holds no configuration with an `outbounds` array,
// gives the empty list; the caller decides what that means.
std::vector<Server> parse_servers(std::string_view text);

// The same answer as parse_servers, from the whole document read at once. Kept as the reference
// the element-wise reading is checked against.
std::vector<Server> parse_servers_whole(std::string_view text);

}  // namespace lv::engine
