// What the build host's encoder makes of arbitrary bytes, at the quality, window and mode the first
// bytes choose, the page files' decoder turns back into those bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/brotli/decoder.hpp"
#include "shell/brotli/tests/library_codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int quality = data[0] % 12, window = 10 + data[1] % 15;
    const auto mode = BrotliEncoderMode(data[2] % 3);
    const std::string_view input(reinterpret_cast<const char*>(data + 3), size - 3);
    auto encoded = lv::shell::brotli::test::library_encode(input, quality, window, mode);
    if (!encoded) std::abort();
    auto out = lv::shell::brotli::decompress(*encoded);
    if (!out || *out != input) std::abort();
    return 0;
}
