/*
 * Reads the counts and context maps of a compressed meta-block header. Zero runs and literal
 * values are decoded first, then an optional inverse move-to-front pass runs, and finally every
 * entry is checked against the tree count.
 */
#include <numeric>

#include "shell/brotli/decoder.hpp"
#include "shell/brotli/meta_block.hpp"

namespace lv::shell::brotli {
namespace {

constexpr std::string_view kInvalidContextMap = "brotli: invalid context map";

}  // namespace

unsigned read_count_256(BitReader& in) {
    if (in.read(1) == 0) return 1;
    const unsigned bits = in.read(3);
    if (bits == 0) return 2;
    // For example, 1, then bits 3, then extra 5 gives 8 + 5 + 1 = 14; the largest, bits 7 with
    // extra 127, gives 256.
    return (1u << bits) + in.read(bits) + 1;
}

std::expected<std::vector<uint8_t>, std::string> read_context_map(BitReader& in, size_t size, unsigned trees) {
    std::vector<uint8_t> map(size, 0);
    // With a single tree every entry is zero and no bits are read.
    if (trees < 2) return map;
    const unsigned max_run_prefix = in.read(1) ? in.read(4) + 1 : 0;
    auto code = read_prefix_code(in, trees + max_run_prefix);
    if (!code) return std::unexpected(code.error());
    for (size_t at = 0; at < size;) {
        if (in.overrun()) return std::unexpected(std::string(kTruncated));
        const unsigned symbol = code->decode(in);
        if (symbol == 0) {
            map[at++] = 0;
        } else if (symbol <= max_run_prefix) {
            // A run of zeros; the map already holds them.
            const size_t run = (size_t(1) << symbol) + in.read(symbol);
            if (run > size - at) return std::unexpected(std::string(kInvalidContextMap));
            at += run;
        } else {
            map[at++] = uint8_t(symbol - max_run_prefix);
        }
    }
    if (in.read(1)) {
        std::array<uint8_t, 256> order;
        std::iota(order.begin(), order.end(), uint8_t(0));
        for (auto& v : map) {
            const uint8_t index = v;
            // Each value is an index into the list; it is replaced by the entry there, which then
            // moves to the front, so {1, 1} becomes {1, 0}.
            v = order[index];
            for (unsigned i = index; i > 0; --i) order[i] = order[i - 1];
            order[0] = v;
        }
    }
    for (auto v : map)
        if (v >= trees) return std::unexpected(std::string(kInvalidContextMap));
    return map;
}

}  // namespace lv::shell::brotli
