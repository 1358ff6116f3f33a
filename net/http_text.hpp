#pragma once
// HTTP message text by the program's own rules: header fields by name, tokens and field values,
// the framing headers, Content-Length as announced, Basic credentials from a URL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/url.hpp"

namespace lv::net {

struct Header {
    std::string name;
    std::string value;
    bool operator==(const Header&) const = default;
};
using Headers = std::vector<Header>;

// The first value of a header; names compare without regard to ASCII case.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);
bool has_header(const Headers& headers, std::string_view name);
void remove_header(Headers& headers, std::string_view name);

// An HTTP token (RFC 9110): method names and header names.
bool is_token(std::string_view text);
// No control character other than horizontal tab (bytes of 0x80 and above are allowed).
bool valid_header_value(std::string_view text);

// Content-Length, Transfer-Encoding, Connection, Upgrade, TE and Trailer (any letter case): how the
// message is framed and the connection used, which only the transport may say.
bool is_framing_header(std::string_view name);

// "Basic " and base64 of user ":" password, both percent-decoded from the URL (RFC 7617).
std::string basic_authorization(const Url& url);

// Content-Length as announced: an optional "+", then ASCII digits only, fitting 64 bits; else none.
std::optional<std::uint64_t> read_content_length(std::string_view value);

}  // namespace lv::net
