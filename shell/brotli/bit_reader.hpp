#pragma once
// The compressed stream's bits, least significant first. No read goes past the input: bits beyond
// its end read as zeros and mark the reader overrun, which the decoder reports as truncated data.
#include <cstddef>
#include <cstdint>
#include <span>

namespace lv::shell::brotli {

class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data) : data_(data) {}

    // The next n bits (n <= 32) without taking them.
    uint32_t peek(unsigned n) const {
        uint64_t v = 0;
        size_t byte = pos_ / 8;
        const unsigned shift = pos_ % 8;
        for (unsigned got = 0; got < n + shift; got += 8, ++byte)
            if (byte < data_.size()) v |= uint64_t(data_[byte]) << got;
        v >>= shift;
        return n == 0 ? 0 : uint32_t(v & ((uint64_t(1) << n) - 1));
    }

    void skip(unsigned n) {
        pos_ += n;
        if (pos_ > bits()) {
            pos_ = bits();
            overrun_ = true;
        }
    }

    uint32_t read(unsigned n) {
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }

    // Moves to the next byte boundary; false when the bits skipped are not all zero.
    bool align() {
        const unsigned rest = (8 - pos_ % 8) % 8;
        return read(rest) == 0;
    }

    // The next n whole bytes (the reader is on a byte boundary), or nothing when fewer are left.
    std::span<const uint8_t> take_bytes(size_t n) {
        const size_t at = pos_ / 8;
        if (n > data_.size() - at) {
            pos_ = bits();
            overrun_ = true;
            return {};
        }
        pos_ += 8 * n;
        return data_.subspan(at, n);
    }

    bool overrun() const { return overrun_; }
    // Whole bytes not yet touched.
    size_t bytes_left() const { return data_.size() - (pos_ + 7) / 8; }

private:
    size_t bits() const { return data_.size() * 8; }

    std::span<const uint8_t> data_;
    size_t pos_ = 0;
    bool overrun_ = false;
};

}  // namespace lv::shell::brotli
