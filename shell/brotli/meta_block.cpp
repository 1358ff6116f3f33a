/*
 * Reads the header of a compressed meta-block in stream order. First come the block types and
 * first block lengths for literals, commands and distances, then the distance parameters and
 * literal context modes. After them come the two context maps, then the literal, command and
 * distance prefix codes. The decoder calls next_in_block before each symbol of a category to count
 * it and to switch block type when the current block runs out.
 */
#include "shell/brotli/meta_block.hpp"

namespace lv::shell::brotli {
namespace {

constexpr unsigned kLiteralAlphabet = 256, kCommandAlphabet = 704, kBlockCountAlphabet = 26;

uint32_t read_block_length(BitReader& in, const PrefixCode& code) {
    const auto& range = kBlockCountRanges[code.decode(in)];
    return range.offset + in.read(range.extra_bits);
}

std::expected<BlockTypes, std::string> read_block_types(BitReader& in) {
    BlockTypes t;
    t.count = read_count_256(in);
    // With one type no codes are read, so next_in_block, which needs a type code, never switches.
    if (t.count < 2) return t;
    // The type alphabet has two extra symbols: 0 for the previous type and 1 for the next.
    auto type_code = read_prefix_code(in, t.count + 2);
    if (!type_code) return std::unexpected(type_code.error());
    auto length_code = read_prefix_code(in, kBlockCountAlphabet);
    if (!length_code) return std::unexpected(length_code.error());
    t.type_code = std::move(*type_code);
    t.length_code = std::move(*length_code);
    t.left = read_block_length(in, *t.length_code);
    return t;
}

std::expected<std::vector<PrefixCode>, std::string> read_codes(BitReader& in, unsigned count, unsigned alphabet) {
    std::vector<PrefixCode> codes;
    codes.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        auto code = read_prefix_code(in, alphabet);
        if (!code) return std::unexpected(code.error());
        codes.push_back(std::move(*code));
    }
    return codes;
}

}  // namespace

void next_in_block(BitReader& in, BlockTypes& types) {
    if (types.left == 0 && types.type_code) {
        const unsigned symbol = types.type_code->decode(in);
        // Symbol 0 returns to the previous type (1 at the start) and 1 moves to the next,
        // wrapping: with 3 types, symbol 1 from type 2 gives 0. Symbol n gives type n - 2.
        unsigned type = symbol == 0 ? types.previous : symbol == 1 ? types.current + 1 : symbol - 2;
        if (type >= types.count) type -= types.count;
        types.previous = types.current;
        types.current = type;
        types.left = read_block_length(in, *types.length_code);
    }
    if (types.left > 0) --types.left;
}

std::expected<CompressedHeader, std::string> read_compressed_header(BitReader& in) {
    CompressedHeader h;
    for (auto& blocks : h.blocks) {
        auto read = read_block_types(in);
        if (!read) return std::unexpected(read.error());
        blocks = std::move(*read);
    }
    h.postfix_bits = in.read(2);
    // NDIRECT is scaled by the postfix size: postfix 2 and value 3 give 12 direct codes, and a
    // distance alphabet of 16 + 12 + (48 << 2) = 220.
    h.direct_codes = in.read(4) << h.postfix_bits;
    for (unsigned i = 0; i < h.blocks[kLiterals].count; ++i) h.context_modes.push_back(ContextMode(in.read(2)));

    const unsigned literal_trees = read_count_256(in);
    auto literal_map = read_context_map(in, 64 * size_t(h.blocks[kLiterals].count), literal_trees);
    if (!literal_map) return std::unexpected(literal_map.error());
    h.literal_map = std::move(*literal_map);
    const unsigned distance_trees = read_count_256(in);
    auto distance_map = read_context_map(in, 4 * size_t(h.blocks[kDistances].count), distance_trees);
    if (!distance_map) return std::unexpected(distance_map.error());
    h.distance_map = std::move(*distance_map);

    const unsigned distance_alphabet = 16 + h.direct_codes + (48u << h.postfix_bits);
    auto literals = read_codes(in, literal_trees, kLiteralAlphabet);
    if (!literals) return std::unexpected(literals.error());
    // Commands have no context map: there is one code per command block type.
    auto commands = read_codes(in, h.blocks[kCommands].count, kCommandAlphabet);
    if (!commands) return std::unexpected(commands.error());
    auto distances = read_codes(in, distance_trees, distance_alphabet);
    if (!distances) return std::unexpected(distances.error());
    h.literal_codes = std::move(*literals);
    h.command_codes = std::move(*commands);
    h.distance_codes = std::move(*distances);
    return h;
}

}  // namespace lv::shell::brotli
