#pragma once
// The code points the URL parser tells apart and its percent-encode sets, shared by the parser's
// states and the host parser. Inline: the parser asks them of every code point.
#include <string>
#include <string_view>

namespace lv::net::detail {

inline constexpr int kEof = -1;  // past the end of the input

inline bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Percent-encode sets, as predicates over one byte (every byte >= 0x80 is in every set).
inline bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
inline bool in_fragment_set(unsigned char c) {
    return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
inline bool in_query_set(unsigned char c) {
    return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
inline bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
inline bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
inline bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

template <typename Set>
void append_encoded(std::string& out, unsigned char c, Set in_set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (in_set(c)) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

template <typename Set>
std::string encode_all(std::string_view text, Set in_set) {
    std::string out;
    for (char c : text) append_encoded(out, static_cast<unsigned char>(c), in_set);
    return out;
}

}  // namespace lv::net::detail
