#pragma once
// The build host's brotli library, the oracle the decoder's tests and fuzz targets hold it against.
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lv::shell::brotli::test {

inline std::optional<std::vector<uint8_t>> library_encode(std::string_view input, int quality, int window_bits,
                                                          BrotliEncoderMode mode) {
    size_t size = BrotliEncoderMaxCompressedSize(input.size()) + 1024;
    std::vector<uint8_t> out(size);
    if (!BrotliEncoderCompress(quality, window_bits, mode, input.size(), reinterpret_cast<const uint8_t*>(input.data()),
                               &size, out.data()))
        return std::nullopt;
    out.resize(size);
    return out;
}

// The library decoder's output, or nothing when it refuses the stream (bytes after its end
// included) or makes more than max_output bytes.
inline std::optional<std::string> library_decode(std::span<const uint8_t> data, size_t max_output) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t in_left = data.size();
    const uint8_t* in = data.data();
    BrotliDecoderResult r;
    do {
        uint8_t buffer[1 << 16];
        size_t out_left = sizeof buffer;
        uint8_t* next = buffer;
        r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &next, nullptr);
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && out.size() <= max_output);
    BrotliDecoderDestroyInstance(s);
    if (r != BROTLI_DECODER_RESULT_SUCCESS || in_left != 0 || out.size() > max_output) return std::nullopt;
    return out;
}

}  // namespace lv::shell::brotli::test
