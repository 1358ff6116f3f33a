#pragma once
// A compressed meta-block's header: its block types and counts, context modes and maps, distance
// parameters and prefix codes, and the block switching they drive.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "shell/brotli/bit_reader.hpp"
#include "shell/brotli/prefix_code.hpp"
#include "shell/brotli/tables.hpp"

namespace lv::shell::brotli {

// The block types of one category (literals, insert-and-copy commands or distances).
struct BlockTypes {
    unsigned count = 1;
    std::optional<PrefixCode> type_code, length_code;  // only with two types or more
    uint32_t left = UINT32_MAX;                         // symbols left in the current block
    unsigned current = 0, previous = 1;
};

enum Category : uint8_t { kLiterals = 0, kCommands = 1, kDistances = 2 };

struct CompressedHeader {
    std::array<BlockTypes, 3> blocks;
    unsigned postfix_bits = 0, direct_codes = 0;
    std::vector<ContextMode> context_modes;  // one per literal block type
    std::vector<uint8_t> literal_map;        // 64 per literal block type
    std::vector<uint8_t> distance_map;       // 4 per distance block type
    std::vector<PrefixCode> literal_codes, command_codes, distance_codes;
};

std::expected<CompressedHeader, std::string> read_compressed_header(BitReader& in);

// Counts one symbol of the category, switching to the next block first when this one is used up.
void next_in_block(BitReader& in, BlockTypes& types);

// A context map of size entries over trees prefix codes (RLE of zeros, then inverse move-to-front).
std::expected<std::vector<uint8_t>, std::string> read_context_map(BitReader& in, size_t size, unsigned trees);

// A number 1..256 (block type and tree counts).
unsigned read_count_256(BitReader& in);

}  // namespace lv::shell::brotli
