#pragma once
// URLs as browsers read them (the WHATWG URL Standard): special schemes with host parsing, IPv4 in all
// its number forms, IPv6, percent-encode sets, serialisation and resolution of a reference against a base.
//
// Only UTF-8 is spoken. Hosts of special schemes: an all-ASCII label is lower-cased (an "xn--" label
// must also decode as Punycode to a label UTS #46 holds valid); a label with other characters goes
// through UTS #46 non-transitional processing in libidn2, label by label. libidn2 adds IDNA2008's rules,
// so it refuses a few hosts the standard takes (symbols such as U+2603 typed as such, hyphens at the
// ends or in the third and fourth place of a non-ASCII or decoded label, labels over 63 bytes).
//
// Failure reasons are short English texts: "empty host", "invalid international domain name",
// "invalid port number", "invalid IPv4 address", "invalid IPv6 address", "invalid domain character",
// "relative URL without a base", "relative URL with a cannot-be-a-base base",
// "URLs more than 4 GB are not supported".
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lv::net {

enum class HostKind { Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
    std::string scheme;    // lower case, without ":"
    std::string username;  // percent-encoded, as serialised
    std::string password;  // percent-encoded, as serialised
    std::optional<std::string> host;  // serialised host: "example.com", "10.0.0.1", "[::1]", ""
    HostKind host_kind = HostKind::Empty;
    std::optional<std::uint16_t> port;  // absent when none was given or it is the scheme's default
    bool opaque_path = false;           // "mailto:x": path holds exactly one element, the opaque text
    std::vector<std::string> path;      // segments, percent-encoded
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"

    // The serialisation ("href"); without_fragment drops "#..." as HTTP request targets need.
    std::string href(bool without_fragment = false) const;
    bool special() const;
    bool has_credentials() const { return !username.empty() || !password.empty(); }
    // The port, or the scheme's default one (http 80, https 443, ws 80, wss 443, ftp 21).
    std::optional<std::uint16_t> port_or_default() const;
    // "/a/b" or the opaque path.
    std::string path_text() const;
    // host[:port], as in a Host header.
    std::string authority() const;
    // A copy with user name and password removed (and, optionally, the fragment).
    Url without_credentials(bool drop_fragment = false) const;
};

// Parses an absolute URL, or a reference against base.
std::expected<Url, std::string> parse_url(std::string_view input);
std::expected<Url, std::string> parse_url(std::string_view input, const Url& base);

std::optional<std::uint16_t> default_port(std::string_view scheme);

// Host parsing by itself (special = the host of a special scheme); gives the serialised host.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special);

// IPv4 text to its 32-bit value, with the standard's number forms ("0x7f.1", "2130706433").
std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input);
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input);

}  // namespace lv::net
