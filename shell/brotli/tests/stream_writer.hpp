#pragma once
// Hand-made brotli streams for the tests: bits written least significant first, as the format reads
// them.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lv::shell::brotli::test {

struct StreamWriter {
    std::vector<uint8_t> bytes;
    unsigned used = 0;  // bits of the last byte in use

    StreamWriter& bits(uint32_t value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            if (used == 0) bytes.push_back(0);
            bytes.back() |= uint8_t(((value >> i) & 1) << used);
            used = (used + 1) % 8;
        }
        return *this;
    }
    StreamWriter& align() {
        used = 0;
        return *this;
    }
    StreamWriter& raw(std::string_view data) {
        align();
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }

    // The window of 1 << 16 bytes: one zero bit.
    StreamWriter& window16() { return bits(0, 1); }
    StreamWriter& last_empty() { return bits(1, 1).bits(1, 1); }
    // A meta-block header with MLEN in four nibbles: ISLAST, MNIBBLES, MLEN - 1 and, when not the
    // last, ISUNCOMPRESSED.
    StreamWriter& header(bool last, uint32_t length, bool uncompressed) {
        bits(last, 1);
        if (last) bits(0, 1);
        bits(0, 2).bits(length - 1, 16);
        if (!last) bits(uncompressed, 1);
        return *this;
    }
    StreamWriter& uncompressed(std::string_view data) { return header(false, uint32_t(data.size()), true).raw(data); }
    StreamWriter& metadata(std::string_view data) {
        bits(0, 1).bits(3, 2).bits(0, 1);
        if (data.empty()) return bits(0, 2).align();
        bits(1, 2).bits(uint32_t(data.size() - 1), 8);
        return raw(data);
    }
};

// A decode's failure text; empty when it succeeded.
inline std::string error_text(const std::expected<std::string, std::string>& decoded) {
    return decoded ? std::string() : decoded.error();
}

}  // namespace lv::shell::brotli::test
