#include "net/http_text.hpp"

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/percent.hpp"

namespace lv::net {

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
    for (const auto& h : headers)
        if (sys::ascii_iequals(h.name, name)) return h.value;
    return std::nullopt;
}

bool has_header(const Headers& headers, std::string_view name) { return find_header(headers, name).has_value(); }

void remove_header(Headers& headers, std::string_view name) {
    std::erase_if(headers, [&](const Header& h) { return sys::ascii_iequals(h.name, name); });
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!ok) {
            switch (c) {
                case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-':
                case '.': case '^': case '_': case '`': case '|': case '~':
                    ok = true;
                    break;
                default:
                    break;
            }
        }
        if (!ok) return false;
    }
    return true;
}

bool valid_header_value(std::string_view text) {
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
    }
    return true;
}

bool is_framing_header(std::string_view name) {
    for (std::string_view framing : {"content-length", "transfer-encoding", "connection", "upgrade", "te", "trailer"})
        if (sys::ascii_iequals(name, framing)) return true;
    return false;
}

std::string basic_authorization(const Url& url) {
    return "Basic " + sys::base64_encode(sys::percent_decode(url.username) + ":" + sys::percent_decode(url.password));
}

std::optional<std::uint64_t> read_content_length(std::string_view value) {
    if (!value.empty() && value.front() == '+') value.remove_prefix(1);
    if (value.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

}  // namespace lv::net
