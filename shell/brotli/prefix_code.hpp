#pragma once
// Prefix codes: the canonical code that code lengths define, read in the simple or the complex form.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "shell/brotli/bit_reader.hpp"

namespace lv::shell::brotli {

inline constexpr unsigned kMaxCodeLength = 15;

// A complete prefix code, or one symbol that takes no bits.
class PrefixCode {
public:
    // From each symbol's code length (0: unused); fails unless the lengths make a complete code, or
    // name exactly one symbol.
    static std::expected<PrefixCode, std::string> from_lengths(std::span<const uint8_t> lengths);

    uint16_t decode(BitReader& in) const;

private:
    static constexpr unsigned kFastBits = 8;
    struct Fast {
        uint16_t symbol;
        uint8_t length;  // 0: the code is longer than kFastBits
    };

    std::array<uint16_t, kMaxCodeLength + 1> count_{};  // symbols of each length
    std::vector<uint16_t> sorted_;                       // by length, then by value
    std::array<Fast, 1u << kFastBits> fast_{};
    bool single_ = false;
};

// Reads a prefix code over an alphabet of alphabet_size symbols (at most 1 << 10).
std::expected<PrefixCode, std::string> read_prefix_code(BitReader& in, unsigned alphabet_size);

}  // namespace lv::shell::brotli
