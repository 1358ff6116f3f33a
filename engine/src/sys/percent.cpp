/*
 * Percent-decodes text in one left-to-right pass, using hex_digit to read each escape's two
 * digits.
 */
#include "engine/src/sys/percent.hpp"

namespace lv::sys {
namespace {

// Answers -1 for any non-hex character, which percent_decode takes as "not an escape".
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after "%", so "%4" at the end stays literal. low is only
        // read when high is valid, so "%zz" is copied unchanged.
        const int high = text[i] == '%' && i + 2 < text.size() ? hex_digit(text[i + 1]) : -1;
        const int low = high >= 0 ? hex_digit(text[i + 2]) : -1;
        if (low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace lv::sys
