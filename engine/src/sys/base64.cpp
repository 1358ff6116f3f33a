/*
 * Base64 through one alphabet and two 256-entry value tables built at compile time. The encoder
 * works in whole three-byte groups plus a padded tail. The strict reader checks length, padding,
 * alphabet and hidden bits before it decodes anything. The lenient reader skips white space and
 * "=" and rejects other bytes while decoding. Both decoders share the same bit-accumulator loop.
 */
#include "engine/src/sys/base64.hpp"

#include <array>
#include <cstdint>

namespace lv::sys {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each byte in the alphabet, -1 outside it; the lenient table also takes "-" and "_".
constexpr std::array<int, 256> make_values(bool url_safe_too) {
    std::array<int, 256> values{};
    // -1 marks every byte outside the alphabet, which both readers treat as invalid.
    for (auto& v : values) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    if (url_safe_too) {
        // The URL-safe characters take the values of "+" and "/".
        values['-'] = 62;
        values['_'] = 63;
    }
    return values;
}
constexpr std::array<int, 256> kStandard = make_values(false);
constexpr std::array<int, 256> kEitherAlphabet = make_values(true);

}  // namespace

int base64_sextet(char c) { return kStandard[static_cast<unsigned char>(c)]; }

std::string base64_encode(std::string_view bytes) {
    std::string out;
    // Four characters for each started group of three bytes: 5 bytes give (5+2)/3*4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    std::size_t i = 0;
    // `i + 2 < size` takes whole groups only; the last one or two bytes go to the padded tail.
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const std::size_t left = bytes.size() - i;
    if (left > 0) {
        // For one byte 'M' (0x4D), v is 0x4D0000, whose sextets 19 and 16 give "TQ==".
        std::uint32_t v = byte(i) << 16;
        if (left == 2) v |= byte(i + 1) << 8;
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64_decode_strict(std::string_view text) {
    // Empty text passes and decodes to the empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
    const std::size_t data = text.size() - pad;
    for (std::size_t i = 0; i < data; ++i)
        if (base64_sextet(text[i]) < 0) return std::nullopt;
    // The bits the padding hides must be zero, or two texts would stand for the same bytes.
    if (pad > 0) {
        const int last = base64_sextet(text[data - 1]);
        // One "=" leaves 18 bits, of which 16 are kept, so the last sextet's low 2 bits must be 0;
        // two "=" leave 12 bits with 8 kept, so its low 4 bits must be 0.
        if ((pad == 1 && (last & 0x3) != 0) || (pad == 2 && (last & 0xF) != 0)) return std::nullopt;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (char c : text.substr(0, data)) {
        // Old bits shift off the top of the 32-bit value; only the low `pending` bits, at most 13,
        // still matter.
        bits = (bits << 6) | static_cast<std::uint32_t>(base64_sextet(c));
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            // Takes the oldest eight of the pending bits as the next byte.
            out.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
    }
    return out;
}

std::optional<std::string> base64_decode_lenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : text) {
        // Skipped wherever they appear, so "TQ", "T Q=" and "TQ==" all decode to "M".
        if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
        const int value = kEitherAlphabet[c];
        if (value < 0) return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<char>((bits >> pending) & 0xff));
        }
    }
    // Fewer than 8 leftover bits are dropped, so a single character decodes to the empty string
    // rather than to no result.
    return out;
}

}  // namespace lv::sys
