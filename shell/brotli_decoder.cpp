/*
 * Decompresses one whole brotli stream held in memory into a string. It decodes in rounds through
 * a 64 KiB stack buffer. It stops with an error when the output would pass max_output, the input
 * ends early, bytes follow the stream's end, or the decoder reports a failure.
 */
#include <brotli/decode.h>

#include <memory>

#include "shell/assets.hpp"

namespace lv::shell {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data, size_t max_output) {
    std::unique_ptr<BrotliDecoderState, void (*)(BrotliDecoderState*)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected(std::string("brotli: out of memory"));
    std::string out;
    size_t in_left = data.size();
    const uint8_t* in = data.data();
    while (true) {
        uint8_t buffer[1 << 16];
        size_t out_left = sizeof buffer;
        uint8_t* next = buffer;
        auto r = BrotliDecoderDecompressStream(state.get(), &in_left, &in, &out_left, &next, nullptr);
        const size_t made = sizeof buffer - out_left;
        // The check runs before appending, so out never grows past max_output, and out.size()
        // never exceeding it keeps the subtraction from wrapping. With max_output 100 and 90 bytes
        // held, a round that made 20 is refused.
        if (made > max_output - out.size()) return std::unexpected(std::string(kBrotliTooLarge));
        out.append(reinterpret_cast<const char*>(buffer), made);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // A stored file is one whole stream: bytes after its end mean it was damaged.
            if (in_left != 0) return std::unexpected(std::string("brotli: data after the end of the stream"));
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("brotli: truncated data"));
        return std::unexpected(std::string("brotli: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

}  // namespace lv::shell
