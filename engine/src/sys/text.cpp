/*
 * Decodes UTF-8 one code point at a time with decode_at, which the checks, repairs, size counts
 * and trimming below all build on. valid_utf8_prefix finds where the first ill-formed sequence
 * starts. utf8_lossy and utf8_lossy_in_place copy that valid prefix in one piece and pass only the
 * remainder to append_lossy, which writes U+FFFD for each ill-formed subpart.
 * lossy_json_string_size walks the same decoding to predict a JSON string's length. trim_space
 * scans forward from the start and, through white_space_before, backward from the end.
 */
#include "engine/src/sys/text.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace lv::sys {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Decoded {
    char32_t code = 0;
    std::size_t length = 0;  // bytes taken; on an error, the length of the ill-formed subpart
    bool valid = false;
};

// Decodes one code point at `pos`, following the Unicode "maximal subpart" rule for errors.
Decoded decode_at(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    std::size_t need = 0;
    char32_t code = 0;
    // lo and hi bound only the first continuation byte: E0 needs A0..BF to rule out overlong
    // forms, ED stops at 9F to rule out surrogates, and F0 starts at 90 and F4 ends at 8F to stay
    // within U+10000..U+10FFFF; the loop resets them to 80..BF after that byte.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; code = b0 & 0x1F; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2; code = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3; code = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return {0, 1, false};
    }
    std::size_t taken = 1;
    for (std::size_t k = 0; k < need; ++k) {
        if (pos + taken >= s.size()) return {0, taken, false};
        const unsigned char b = byte(pos + taken);
        // The byte that breaks the sequence is not taken, so it is decoded again as the next
        // start: E0 80 gives one error of length 1, then 80 gives another.
        if (b < lo || b > hi) return {0, taken, false};
        lo = 0x80; hi = 0xBF;
        code = (code << 6) | (b & 0x3F);
        ++taken;
    }
    return {code, taken, true};
}

bool is_white_space(char32_t c) {
    constexpr std::array<char32_t, 12> singles = {0x20, 0x85, 0xA0, 0x1680, 0x2028, 0x2029,
                                                  0x202F, 0x205F, 0x3000, 0x09, 0x0A, 0x0B};
    if (c >= 0x09 && c <= 0x0D) return true;
    if (c >= 0x2000 && c <= 0x200A) return true;
    for (char32_t s : singles)
        if (s == c) return true;
    return false;
}

// Length in bytes of the white-space character that ends at `end`, or 0.
std::size_t white_space_before(std::string_view s, std::size_t end) {
    // A white-space character is at most three bytes long, so starts one to three bytes back are
    // tried, and the first start whose valid sequence ends exactly at end decides. For E3 80 80
    // (U+3000), starts 1 and 2 back hit continuation bytes, and 3 back decodes the character and
    // returns 3.
    for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
        const auto d = decode_at(s, end - len);
        if (d.valid && d.length == len) return is_white_space(d.code) ? len : 0;
    }
    return 0;
}

// Offset of the first byte of the first invalid sequence; the size when there is none. Runs of
// ASCII, most of any JSON text, are skipped eight bytes at a time.
std::size_t valid_utf8_prefix(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        // A word with no high bit set is eight ASCII bytes, all valid; memcpy reads it without
        // needing an aligned address.
        if (s.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, sizeof word);
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        const auto d = decode_at(s, i);
        if (!d.valid) return i;
        i += d.length;
    }
    return i;
}

void append_lossy(std::string& out, std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto d = decode_at(bytes, i);
        // decode_at always reports a length of at least 1, so the loop advances even on errors.
        if (d.valid) out.append(bytes.substr(i, d.length));
        else out.append(kReplacement);
        i += d.length;
    }
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_prefix(bytes) == bytes.size(); }

std::string utf8_lossy(std::string_view bytes) {
    const std::size_t valid = valid_utf8_prefix(bytes);
    std::string out(bytes.substr(0, valid));
    if (valid < bytes.size()) append_lossy(out, bytes.substr(valid));
    return out;
}

void utf8_lossy_in_place(std::string& bytes) {
    const std::size_t valid = valid_utf8_prefix(bytes);
    if (valid == bytes.size()) return;
    std::string out;
    out.reserve(bytes.size() + 2);
    out.append(std::string_view(bytes).substr(0, valid));
    append_lossy(out, std::string_view(bytes).substr(valid));
    bytes = std::move(out);
}

std::uint64_t lossy_json_string_size(std::string_view bytes) {
    // The 2 counts the quotes. For the bytes a, LF, b the total is 2 + 1 + 2 + 1 = 6. From 0x80
    // on, a valid sequence counts its own length and each ill-formed subpart counts the three
    // bytes of U+FFFD.
    std::uint64_t size = 2;
    for (std::size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            // The writer's escapes: two bytes for the named ones, \u00XX for other controls.
            if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') size += 2;
            else if (c < 0x20) size += 6;
            else size += 1;
            ++i;
            continue;
        }
        const auto d = decode_at(bytes, i);
        size += d.valid ? d.length : kReplacement.size();
        i += d.length;
    }
    return size;
}

std::string_view trim_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_at(text, begin);
        if (!d.valid || !is_white_space(d.code)) break;
        begin += d.length;
    }
    std::size_t end = text.size();
    // end > begin keeps the two scans apart, so an all-white-space text gives an empty view.
    while (end > begin) {
        const std::size_t len = white_space_before(text, end);
        if (len == 0) break;
        end -= len;
    }
    return text.substr(begin, end - begin);
}

}  // namespace lv::sys
