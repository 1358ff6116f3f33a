#pragma once
// Host parsing for the URL parser: IPv6 in brackets, opaque hosts of other schemes, and for the
// special schemes domains (to ASCII, see net/url.hpp) and IPv4 in its number forms.
#include <expected>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace lv::net::detail {

struct HostResult {
    std::string text;
    HostKind kind;
};

// The host as serialised, and what kind it is; special: the host of a special scheme.
std::expected<HostResult, std::string> host_parse(std::string_view input, bool special);

}  // namespace lv::net::detail
