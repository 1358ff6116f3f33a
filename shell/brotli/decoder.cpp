/*
 * Decodes a whole brotli stream into one string. decompress builds a Decoder over the input, and
 * run reads the window header and walks the meta-blocks: metadata is skipped and stored bytes are
 * copied. Compressed meta-blocks go to compressed, which reads their header and then alternates
 * literal runs with back-references or dictionary words through distance_of and copy_or_word. The
 * output, the window and the ring of the last four distances all carry over from one meta-block to
 * the next.
 */
#include "shell/brotli/decoder.hpp"

#include <algorithm>
#include <array>

#include "shell/brotli/bit_reader.hpp"
#include "shell/brotli/dictionary.hpp"
#include "shell/brotli/meta_block.hpp"

namespace lv::shell::brotli {
namespace {

constexpr std::string_view kBadStreamHeader = "brotli: invalid stream header";
constexpr std::string_view kBadMetaBlockHeader = "brotli: invalid meta-block header";
constexpr std::string_view kBadPadding = "brotli: non-zero padding bits";
constexpr std::string_view kPastMetaBlock = "brotli: a command goes past its meta-block";
constexpr std::string_view kBadDistance = "brotli: invalid distance";
constexpr std::string_view kBadDictionaryWord = "brotli: invalid dictionary reference";
constexpr std::string_view kTrailingData = "brotli: data after the end of the stream";

using Status = std::expected<void, std::string>;

Status fail(std::string_view why) { return std::unexpected(std::string(why)); }

struct Decoder {
    BitReader in;
    size_t max_output;
    std::string out;
    size_t window = 0;  // the farthest a copy may reach back
    // The last four distances, the last first.
    std::array<uint64_t, 4> distances = {4, 11, 15, 16};

    Status run();
    Status compressed(size_t length);
    Status copy_or_word(uint64_t distance, bool remember, size_t copy, size_t end);
    std::expected<uint64_t, std::string> distance_of(unsigned code, const CompressedHeader& h);
};

// WBITS: the window is (1 << bits) - 16 bytes; 0 for a header the format leaves unused.
unsigned read_window_bits(BitReader& in) {
    // A first bit 0 means 16; 1 then a non-zero 3-bit n means 17 + n; 1, 0, then m means 17 for m
    // = 0, unused for m = 1, and 8 + m (10..15) otherwise.
    if (in.read(1) == 0) return 16;
    if (unsigned n = in.read(3); n != 0) return 17 + n;
    const unsigned m = in.read(3);
    if (m == 1) return 0;
    return m == 0 ? 17 : 8 + m;
}

Status Decoder::run() {
    const unsigned window_bits = read_window_bits(in);
    if (window_bits == 0) return fail(kBadStreamHeader);
    window = (size_t(1) << window_bits) - 16;
    for (bool last = false; !last;) {
        if (in.overrun()) return fail(kTruncated);
        last = in.read(1);
        // An empty last meta-block ends the stream with no length field.
        if (last && in.read(1)) break;  // ISLASTEMPTY
        const unsigned nibbles = in.read(2);
        if (nibbles == 3) {
            // Metadata: skipped.
            if (in.read(1) != 0) return fail(kBadMetaBlockHeader);
            const unsigned skip_bytes = in.read(2);
            size_t skip = 0;
            for (unsigned i = 0; i < skip_bytes; ++i) {
                const size_t byte = in.read(8);
                if (i + 1 == skip_bytes && i > 0 && byte == 0) return fail(kBadMetaBlockHeader);
                skip |= byte << (8 * i);
            }
            // The stored value is one less than the byte count, so one length byte of 4 skips 5
            // bytes; a multi-byte length whose last byte is zero is refused.
            if (skip_bytes > 0) ++skip;
            if (!in.align()) return fail(kBadPadding);
            // Skipping past the end marks the reader overrun, which the next turn of the loop
            // reports.
            in.take_bytes(skip);
            continue;
        }
        // Nibble field 0, 1 or 2 gives a 16-, 20- or 24-bit length, so a meta-block makes at most
        // 1 << 24 bytes.
        const unsigned length_bits = 4 * (nibbles + 4);
        const uint32_t length_field = in.read(length_bits);
        // Beyond four nibbles the top nibble must be non-zero, so each length has only one
        // encoding.
        if (nibbles > 0 && (length_field >> (length_bits - 4)) == 0) return fail(kBadMetaBlockHeader);
        const size_t length = size_t(length_field) + 1;
        const bool uncompressed = !last && in.read(1);
        if (in.overrun()) return fail(kTruncated);
        // This check comes before any byte is added. Every later write stays within this
        // meta-block's length, so out.size() never exceeds max_output and the subtraction cannot
        // wrap.
        if (length > max_output - out.size()) return fail(kTooLarge);
        if (uncompressed) {
            if (!in.align()) return fail(kBadPadding);
            const auto bytes = in.take_bytes(length);
            if (in.overrun()) return fail(kTruncated);
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            continue;
        }
        if (auto done = compressed(length); !done) return done;
    }
    if (!in.align()) return fail(kBadPadding);
    if (in.overrun()) return fail(kTruncated);
    // The stream must end in its last byte: any whole byte after the padding is refused.
    if (in.bytes_left() != 0) return fail(kTrailingData);
    return {};
}

std::expected<uint64_t, std::string> Decoder::distance_of(unsigned code, const CompressedHeader& h) {
    if (code < 4) return distances[code];
    if (code < 16) {
        // The last (4..9) or the one before it (10..15), moved by -1, +1, -2, +2, -3, +3.
        constexpr std::array<int64_t, 6> kMoves = {-1, 1, -2, 2, -3, 3};
        // Code 5 gives the last distance plus 1, and code 10 gives the one before it minus 1; a
        // result of zero or less is refused.
        const int64_t d = int64_t(distances[code < 10 ? 0 : 1]) + kMoves[(code - 4) % 6];
        if (d <= 0) return std::unexpected(std::string(kBadDistance));
        return uint64_t(d);
    }
    if (code < 16 + h.direct_codes) return code - 15;
    const unsigned x = code - 16 - h.direct_codes;
    const unsigned extra_bits = 1 + (x >> (h.postfix_bits + 1));
    const uint64_t offset = ((2 + ((x >> h.postfix_bits) & 1)) << extra_bits) - 4;
    const unsigned low = x & ((1u << h.postfix_bits) - 1);
    // With no postfix bits and no direct codes, code 16 reads one extra bit for distance 1 or 2,
    // and code 17 reads one on offset 2 for 3 or 4.
    return ((offset + in.read(extra_bits)) << h.postfix_bits) + low + h.direct_codes + 1;
}

// A copy from the bytes already made, or beyond them a word of the static dictionary.
Status Decoder::copy_or_word(uint64_t distance, bool remember, size_t copy, size_t end) {
    // A distance beyond both the window and the bytes made so far names a dictionary word instead
    // of a copy.
    const size_t reach = std::min(window, out.size());
    if (distance <= reach) {
        if (copy > end - out.size()) return fail(kPastMetaBlock);
        // The ring is pushed only for copies, never for dictionary words.
        if (remember) distances = {distance, distances[0], distances[1], distances[2]};
        // Byte by byte: a copy may overlap the bytes it makes.
        const size_t at = out.size(), from = at - size_t(distance);
        out.resize(at + copy);
        char* bytes = out.data();
        // With distance 1 and copy 3 after "a", this gives "aaaa".
        for (size_t i = 0; i < copy; ++i) bytes[at + i] = bytes[from + i];
        return {};
    }
    if (copy < kMinWordLength || copy > kMaxWordLength) return fail(kBadDictionaryWord);
    const uint64_t word_id = distance - reach - 1;
    const unsigned bits = kWordCountBits[copy];
    // Low bits pick the word among those of length copy and high bits pick the transform: copy 4
    // (10 bits) with word_id 1030 gives transform 1 and word 6, at byte 24.
    const uint64_t transform = word_id >> bits;
    if (transform >= kTransformCount) return fail(kBadDictionaryWord);
    const size_t at = kWordOffsets[copy] + size_t(word_id & ((uint64_t(1) << bits) - 1)) * copy;
    std::array<uint8_t, kMaxTransformedLength> word;
    const size_t n = apply_transform(kTransforms[transform], std::span(kDictionary).subspan(at, copy), word);
    if (n > end - out.size()) return fail(kPastMetaBlock);
    out.append(reinterpret_cast<const char*>(word.data()), n);
    return {};
}

Status Decoder::compressed(size_t length) {
    auto header = read_compressed_header(in);
    if (!header) return std::unexpected(header.error());
    CompressedHeader& h = *header;
    const size_t end = out.size() + length;
    while (out.size() < end) {
        if (in.overrun()) return fail(kTruncated);
        auto& commands = h.blocks[kCommands];
        // next_in_block reads any block switch before the symbol it counts, which is the order the
        // bits come in.
        next_in_block(in, commands);
        const unsigned command = h.command_codes[commands.current].decode(in);
        // Each run of 64 command codes picks the insert and copy bases and whether the last
        // distance is implied; bits 3 to 5 and 0 to 2 index within them.
        const CommandBlock& block = kCommandBlocks[command >> 6];
        const LengthRange& insert_range = kInsertLengthRanges[block.insert_base + ((command >> 3) & 7)];
        const LengthRange& copy_range = kCopyLengthRanges[block.copy_base + (command & 7)];
        const size_t insert = insert_range.offset + in.read(insert_range.extra_bits);
        const size_t copy = copy_range.offset + in.read(copy_range.extra_bits);
        if (insert > end - out.size()) return fail(kPastMetaBlock);

        auto& literals = h.blocks[kLiterals];
        for (size_t i = 0; i < insert; ++i) {
            if (in.overrun()) return fail(kTruncated);
            next_in_block(in, literals);
            const size_t n = out.size();
            // The two previous output bytes pick the literal's context; before the stream's first
            // bytes they count as 0.
            const uint8_t p1 = n > 0 ? uint8_t(out[n - 1]) : 0, p2 = n > 1 ? uint8_t(out[n - 2]) : 0;
            const uint8_t context = literal_context(h.context_modes[literals.current], p1, p2);
            // Each literal block type owns 64 map entries, one per context, naming the tree to
            // decode with.
            const uint8_t tree = h.literal_map[64 * size_t(literals.current) + context];
            out.push_back(char(h.literal_codes[tree].decode(in)));
        }
        // The meta-block may end with the literals; the command's copy length is then unused.
        if (out.size() == end) break;

        uint64_t distance = distances[0];
        bool remember = false;
        if (!block.last_distance) {
            auto& types = h.blocks[kDistances];
            next_in_block(in, types);
            // Copy lengths 2, 3 and 4 give distance contexts 0, 1 and 2, and anything longer gives
            // 3.
            const size_t context = copy > 4 ? 3 : copy - 2;
            const unsigned code = h.distance_codes[h.distance_map[4 * size_t(types.current) + context]].decode(in);
            auto d = distance_of(code, h);
            if (!d) return std::unexpected(d.error());
            distance = *d;
            // Code 0 repeats the last distance, so that distance is not pushed again.
            remember = code != 0;
        }
        if (auto done = copy_or_word(distance, remember, copy, end); !done) return done;
    }
    return {};
}

}  // namespace

std::expected<std::string, std::string> decompress(std::span<const uint8_t> data, size_t max_output) {
    Decoder d{BitReader(data), max_output, {}};
    auto done = d.run();
    // Input that ends early can look invalid where the bits past its end were read as zeros.
    if (!done) return std::unexpected(d.in.overrun() ? std::string(kTruncated) : done.error());
    return std::move(d.out);
}

}  // namespace lv::shell::brotli
