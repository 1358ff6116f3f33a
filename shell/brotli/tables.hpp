#pragma once
// The format's fixed tables: the length codes' ranges and the literal context lookup.
#include <array>
#include <cstdint>

namespace lv::shell::brotli {

struct LengthRange {
    uint32_t offset;
    uint8_t extra_bits;
};

inline constexpr std::array<LengthRange, 26> kBlockCountRanges = {{
    {1, 2}, {5, 2}, {9, 2}, {13, 2}, {17, 3}, {25, 3}, {33, 3}, {41, 3}, {49, 4}, {65, 4},
    {81, 4}, {97, 4}, {113, 5}, {145, 5}, {177, 5}, {209, 5}, {241, 6}, {305, 6}, {369, 7}, {497, 8},
    {753, 9}, {1265, 10}, {2289, 11}, {4337, 12}, {8433, 13}, {16625, 24},
}};

inline constexpr std::array<LengthRange, 24> kInsertLengthRanges = {{
    {0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 1}, {8, 1}, {10, 2}, {14, 2},
    {18, 3}, {26, 3}, {34, 4}, {50, 4}, {66, 5}, {98, 5}, {130, 6}, {194, 7}, {322, 8}, {578, 9},
    {1090, 10}, {2114, 12}, {6210, 14}, {22594, 24},
}};

inline constexpr std::array<LengthRange, 24> kCopyLengthRanges = {{
    {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 1}, {12, 1},
    {14, 2}, {18, 2}, {22, 3}, {30, 3}, {38, 4}, {54, 4}, {70, 5}, {102, 5}, {134, 6}, {198, 7},
    {326, 8}, {582, 9}, {1094, 10}, {2118, 24},
}};

// The insert-and-copy alphabet in blocks of 64: each block's first insert and copy length code, and
// whether its commands reuse the last distance without a distance code.
struct CommandBlock {
    uint8_t insert_base, copy_base;
    bool last_distance;
};
inline constexpr std::array<CommandBlock, 11> kCommandBlocks = {{
    {0, 0, true}, {0, 8, true}, {0, 0, false}, {0, 8, false}, {8, 0, false}, {8, 8, false},
    {0, 16, false}, {16, 0, false}, {8, 16, false}, {16, 8, false}, {16, 16, false},
}};

enum ContextMode : uint8_t { kLsb6 = 0, kMsb6 = 1, kUtf8 = 2, kSigned = 3 };

namespace detail {
// Fills table[from, to) with value.
constexpr void fill(std::array<uint8_t, 256>& table, unsigned from, unsigned to, uint8_t value) {
    for (unsigned i = from; i < to; ++i) table[i] = value;
}
}  // namespace detail

// Lut0: the UTF-8 mode's class of the last byte.
inline constexpr std::array<uint8_t, 256> kUtf8Last = [] {
    std::array<uint8_t, 256> t{};
    constexpr std::array<uint8_t, 128> ascii = {
        0,  0,  0,  0,  0,  0,  0,  0,  0,  4,  4,  0,  0,  4,  0,  0,  0,  0,  0,  0,  0,  0,
        0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  8,  12, 16, 12, 12, 20, 12, 16, 24, 28, 12, 12,
        32, 12, 36, 12, 44, 44, 44, 44, 44, 44, 44, 44, 44, 44, 32, 32, 24, 40, 28, 12, 12, 48,
        52, 52, 52, 48, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48, 52, 52, 52, 52, 52, 48, 52, 52,
        52, 52, 52, 24, 12, 28, 12, 12, 12, 56, 60, 60, 60, 56, 60, 60, 60, 56, 60, 60, 60, 60,
        60, 56, 60, 60, 60, 60, 60, 56, 60, 60, 60, 60, 60, 24, 12, 28, 12, 0};
    for (unsigned i = 0; i < 128; ++i) t[i] = ascii[i];
    for (unsigned i = 128; i < 256; ++i) t[i] = uint8_t((i & 1) | (i >= 192 ? 2 : 0));
    return t;
}();

// Lut1: the UTF-8 mode's class of the byte before it.
inline constexpr std::array<uint8_t, 256> kUtf8BeforeLast = [] {
    std::array<uint8_t, 256> t{};
    detail::fill(t, 33, 48, 1);
    detail::fill(t, 48, 58, 2);
    detail::fill(t, 58, 65, 1);
    detail::fill(t, 65, 91, 2);
    detail::fill(t, 91, 97, 1);
    detail::fill(t, 97, 123, 3);
    detail::fill(t, 123, 127, 1);
    detail::fill(t, 224, 256, 2);
    return t;
}();

// Lut2: the signed mode's class of a byte.
inline constexpr std::array<uint8_t, 256> kSignedClass = [] {
    std::array<uint8_t, 256> t{};
    detail::fill(t, 1, 16, 1);
    detail::fill(t, 16, 64, 2);
    detail::fill(t, 64, 128, 3);
    detail::fill(t, 128, 192, 4);
    detail::fill(t, 192, 240, 5);
    detail::fill(t, 240, 255, 6);
    t[255] = 7;
    return t;
}();

// The literal context ID (0..63) from the last byte p1 and the one before it, p2.
constexpr uint8_t literal_context(ContextMode mode, uint8_t p1, uint8_t p2) {
    switch (mode) {
    case kLsb6: return p1 & 0x3f;
    case kMsb6: return p1 >> 2;
    case kUtf8: return kUtf8Last[p1] | kUtf8BeforeLast[p2];
    case kSigned: return uint8_t(kSignedClass[p1] << 3 | kSignedClass[p2]);
    }
    return 0;
}

}  // namespace lv::shell::brotli
