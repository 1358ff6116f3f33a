#include <brotli/decode.h>

#include <memory>

#include "shell/assets.hpp"

namespace lv::shell {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data) {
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
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - out_left);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) continue;
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return std::unexpected(std::string("brotli: truncated data"));
        return std::unexpected(std::string("brotli: ") +
                               BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
    }
}

}  // namespace lv::shell
