#pragma once
// The format's static dictionary and its 121 word transforms. The layout below is the format's own;
// the bytes and the transforms' table are generated at build time (tools/make_tables.cpp), which
// checks what it reads against this layout.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lv::shell::brotli {

inline constexpr size_t kMinWordLength = 4;
inline constexpr size_t kMaxWordLength = 24;
inline constexpr size_t kDictionarySize = 122784;
inline constexpr size_t kTransformCount = 121;

// NDBITS: the words of length l number 1 << kWordCountBits[l].
inline constexpr std::array<uint8_t, kMaxWordLength + 1> kWordCountBits = {
    0, 0, 0, 0, 10, 10, 11, 11, 10, 10, 10, 10, 10, 9, 9, 8, 7, 7, 8, 7, 7, 6, 6, 5, 5};

// DOFFSET: where the words of each length begin, the words of the shorter lengths before them.
inline constexpr std::array<uint32_t, kMaxWordLength + 1> kWordOffsets = [] {
    std::array<uint32_t, kMaxWordLength + 1> offsets{};
    uint32_t at = 0;
    for (size_t length = kMinWordLength; length <= kMaxWordLength; ++length) {
        offsets[length] = at;
        at += uint32_t(length) << kWordCountBits[length];
    }
    return offsets;
}();
static_assert(kWordOffsets[kMaxWordLength] + (kMaxWordLength << kWordCountBits[kMaxWordLength]) == kDictionarySize);

enum class TransformKind : uint8_t { identity, omit_first, omit_last, uppercase_first, uppercase_all };

struct Transform {
    std::string_view prefix;
    TransformKind kind;
    uint8_t count;  // the bytes omit_first / omit_last drop, 1..9
    std::string_view suffix;
};

// A transformed word is at most this long: the longest prefix and suffix are far shorter than 40.
inline constexpr size_t kMaxTransformedLength = kMaxWordLength + 64;

// Upper-cases the character at word[0] in place (ASCII, or the UTF-8 sequence it begins) and returns
// its length in bytes, which may run past the word's end (the caller stops there).
inline size_t uppercase_one(std::span<uint8_t> word) {
    if (word[0] < 0xc0) {
        if (word[0] >= 'a' && word[0] <= 'z') word[0] ^= 32;
        return 1;
    }
    if (word[0] < 0xe0) {
        if (word.size() > 1) word[1] ^= 32;
        return 2;
    }
    if (word.size() > 2) word[2] ^= 5;
    return 3;
}

// Writes prefix + transformed word + suffix to out and returns its length; out holds at least
// kMaxTransformedLength bytes, word at most kMaxWordLength.
inline size_t apply_transform(const Transform& t, std::span<const uint8_t> word, std::span<uint8_t> out) {
    size_t at = 0;
    for (char c : t.prefix) out[at++] = uint8_t(c);
    size_t first = 0, last = word.size();
    if (t.kind == TransformKind::omit_first) first = t.count < last ? t.count : last;
    if (t.kind == TransformKind::omit_last) last = t.count < last ? last - t.count : 0;
    const size_t begin = at;
    for (size_t i = first; i < last; ++i) out[at++] = word[i];
    if (t.kind == TransformKind::uppercase_first && at > begin) {
        uppercase_one(out.subspan(begin, at - begin));
    } else if (t.kind == TransformKind::uppercase_all) {
        for (size_t i = begin; i < at;) i += uppercase_one(out.subspan(i, at - i));
    }
    for (char c : t.suffix) out[at++] = uint8_t(c);
    return at;
}

// The generated data (in the build folder).
extern const std::array<uint8_t, kDictionarySize> kDictionary;
extern const std::array<Transform, kTransformCount> kTransforms;

}  // namespace lv::shell::brotli
