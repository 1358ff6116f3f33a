/*
 * Builds and decodes the canonical prefix codes of a brotli stream. read_prefix_code reads a
 * code's description, which is either a simple list of up to four symbols or code lengths that are
 * themselves prefix-coded. Both forms end in from_lengths, which checks that the lengths form a
 * complete code and sorts the symbols. decode then uses a table indexed by the next few bits for
 * short codes and walks the lengths bit by bit for longer ones.
 */
#include "shell/brotli/prefix_code.hpp"

#include <algorithm>

namespace lv::shell::brotli {
namespace {

constexpr std::string_view kInvalidCode = "brotli: invalid prefix code";

// The code of the code lengths' code lengths, and the order in which those are sent.
constexpr std::array<uint8_t, 6> kLengthCodeLengths = {2, 4, 3, 2, 2, 4};
constexpr std::array<uint8_t, 18> kLengthCodeOrder = {1, 2, 3, 4, 0, 5, 17, 6, 16, 7, 8, 9, 10, 11, 12, 13, 14, 15};
// Code 16 repeats the previous non-zero length; 17, the only code above it, repeats zeros.
constexpr unsigned kRepeatPrevious = 16;

unsigned alphabet_bits(unsigned alphabet_size) {
    unsigned bits = 0;
    while ((1u << bits) < alphabet_size) ++bits;
    return bits;
}

std::expected<PrefixCode, std::string> read_simple(BitReader& in, unsigned alphabet_size) {
    const unsigned count = in.read(2) + 1;
    std::array<uint16_t, 4> symbols{};
    for (unsigned i = 0; i < count; ++i) {
        symbols[i] = uint16_t(in.read(alphabet_bits(alphabet_size)));
        if (symbols[i] >= alphabet_size) return std::unexpected(std::string(kInvalidCode));
        for (unsigned j = 0; j < i; ++j)
            if (symbols[j] == symbols[i]) return std::unexpected(std::string(kInvalidCode));
    }
    // The lengths go to the symbols in the order they were sent.
    std::array<uint8_t, 4> by_order = {0, 0, 0, 0};
    if (count == 2) by_order = {1, 1};
    if (count == 3) by_order = {1, 2, 2};
    // Three symbols get lengths 1, 2, 2; four get 2 each, or 1, 2, 3, 3 when the extra bit is set.
    if (count == 4) by_order = in.read(1) ? std::array<uint8_t, 4>{1, 2, 3, 3} : std::array<uint8_t, 4>{2, 2, 2, 2};
    std::vector<uint8_t> lengths(alphabet_size, 0);
    // A lone symbol gets length 1, so from_lengths marks the code single and decoding it reads no
    // bits.
    for (unsigned i = 0; i < count; ++i) lengths[symbols[i]] = count == 1 ? 1 : by_order[i];
    return PrefixCode::from_lengths(lengths);
}

std::expected<PrefixCode, std::string> read_complex(BitReader& in, unsigned alphabet_size, unsigned skip) {
    static const PrefixCode length_code = *PrefixCode::from_lengths(kLengthCodeLengths);
    std::array<uint8_t, 18> code_lengths{};
    int space = 32;
    unsigned used = 0;
    // Kind 2 or 3 leaves the first two or three entries of kLengthCodeOrder at zero. Reading stops
    // once the 32 units of code space are used, each length l taking 32 >> l.
    for (unsigned i = skip; i < code_lengths.size() && space > 0; ++i) {
        const uint8_t length = uint8_t(length_code.decode(in));
        code_lengths[kLengthCodeOrder[i]] = length;
        if (length != 0) {
            space -= 32 >> length;
            ++used;
        }
    }
    // Only a single non-zero length may leave space unfilled.
    if (used != 1 && space != 0) return std::unexpected(std::string(kInvalidCode));
    auto code = PrefixCode::from_lengths(code_lengths);
    if (!code) return code;

    std::vector<uint8_t> lengths(alphabet_size, 0);
    unsigned symbol = 0;
    // A code 16 before any non-zero length repeats 8.
    uint8_t previous = 8, repeat_length = 0;
    unsigned repeat = 0;
    // The same space check for the symbol lengths, scaled to 32768: a length of 1 takes half.
    int64_t room = 32768;
    while (symbol < alphabet_size && room > 0) {
        if (in.overrun()) return std::unexpected(std::string(kInvalidCode));
        const unsigned c = code->decode(in);
        if (c < kRepeatPrevious) {
            repeat = 0;
            lengths[symbol++] = uint8_t(c);
            if (c != 0) {
                previous = uint8_t(c);
                room -= 32768 >> c;
            }
            continue;
        }
        // A run of the previous non-zero length (16) or of zeros (17); a run right after one of the
        // same kind extends it.
        const unsigned extra_bits = c == kRepeatPrevious ? 2 : 3;
        const uint8_t length = c == kRepeatPrevious ? previous : 0;
        if (length != repeat_length) {
            repeat = 0;
            repeat_length = length;
        }
        const unsigned before = repeat;
        // Two 16s in a row extend one run: extra 1 gives 4, then extra 2 gives ((4 - 2) << 2) + 2
        // + 3 = 13, adding 9.
        if (repeat > 0) repeat = (repeat - 2) << extra_bits;
        repeat += in.read(extra_bits) + 3;
        const unsigned added = repeat - before;
        if (added > alphabet_size - symbol) return std::unexpected(std::string(kInvalidCode));
        std::fill_n(lengths.begin() + symbol, added, length);
        symbol += added;
        if (length != 0) room -= int64_t(added) * (32768 >> length);
    }
    if (room != 0) return std::unexpected(std::string(kInvalidCode));
    return PrefixCode::from_lengths(lengths);
}

}  // namespace

std::expected<PrefixCode, std::string> PrefixCode::from_lengths(std::span<const uint8_t> lengths) {
    PrefixCode code;
    unsigned used = 0;
    for (uint8_t length : lengths) {
        if (length > kMaxCodeLength) return std::unexpected(std::string(kInvalidCode));
        if (length != 0) {
            ++code.count_[length];
            ++used;
        }
    }
    if (used == 0) return std::unexpected(std::string(kInvalidCode));
    if (used == 1) {
        code.single_ = true;
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] != 0) code.sorted_.push_back(uint16_t(s));
        return code;
    }
    int64_t left = 1;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
        // Each length doubles the unused codes and takes away those used. Lengths 1, 2, 2 leave 1,
        // then 0, which is a complete code; lengths 1, 2 leave 1 at the end and are refused.
        left = 2 * left - code.count_[length];
        if (left < 0) return std::unexpected(std::string(kInvalidCode));
    }
    if (left != 0) return std::unexpected(std::string(kInvalidCode));

    std::array<uint16_t, kMaxCodeLength + 2> start{};
    // This is a counting sort by length, with the symbols of one length in increasing order, which
    // is the canonical order decode relies on.
    for (unsigned length = 1; length <= kMaxCodeLength; ++length) start[length + 1] = start[length] + code.count_[length];
    code.sorted_.resize(used);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) code.sorted_[start[lengths[s]]++] = uint16_t(s);

    // The short codes, indexed by their bits as they arrive (the code's first bit is the index's lowest).
    uint32_t next = 0;
    size_t at = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length, next <<= 1) {
        for (unsigned i = 0; i < code.count_[length]; ++i, ++next, ++at) {
            if (length > kFastBits) continue;
            uint32_t reversed = 0;
            // Canonical codes are written first bit highest but the stream sends the first bit
            // lowest, so the code is reversed; for lengths 1, 2, 2, the second symbol's code 10
            // becomes index 1.
            for (unsigned b = 0; b < length; ++b) reversed |= ((next >> b) & 1) << (length - 1 - b);
            // Every index whose low length bits match gets the entry, so a short code is found
            // whatever bits follow it.
            for (uint32_t e = reversed; e < code.fast_.size(); e += 1u << length)
                code.fast_[e] = {code.sorted_[at], uint8_t(length)};
        }
    }
    return code;
}

uint16_t PrefixCode::decode(BitReader& in) const {
    if (single_) return sorted_[0];
    uint32_t bits = in.peek(kMaxCodeLength);
    const Fast& f = fast_[bits & ((1u << kFastBits) - 1)];
    // Codes longer than kFastBits get no table entry written in from_lengths; they fall to the
    // bit-by-bit walk below.
    if (f.length != 0) {
        in.skip(f.length);
        return f.symbol;
    }
    // Canonical decoding one bit at a time: codes of each length follow those of the shorter ones.
    int32_t code = 0, first = 0, index = 0;
    for (unsigned length = 1; length <= kMaxCodeLength; ++length, bits >>= 1) {
        code |= int32_t(bits & 1);
        const int32_t count = count_[length];
        // Codes of this length run from first to first + count - 1, so a code below first + count
        // is one of them, at index + code - first in sorted_.
        if (code - count < first) {
            in.skip(length);
            return sorted_[size_t(index + code - first)];
        }
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return sorted_[0];  // not reached: the code is complete
}

std::expected<PrefixCode, std::string> read_prefix_code(BitReader& in, unsigned alphabet_size) {
    const unsigned kind = in.read(2);
    if (kind == 1) return read_simple(in, alphabet_size);
    // Kind 0, 2 or 3 is also the number of leading code-length entries skipped.
    return read_complex(in, alphabet_size, kind);
}

}  // namespace lv::shell::brotli
