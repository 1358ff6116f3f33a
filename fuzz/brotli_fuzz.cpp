// The page files' decoder on arbitrary bytes: never a crash, and the build host's library decoder's
// verdict. A stream one of them accepts, within the output bound, the other accepts with the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "shell/brotli/decoder.hpp"
#include "shell/brotli/tests/library_codec.hpp"

// Smaller than the program's bound, so that each run stays quick.
constexpr size_t kFuzzMaxOutput = size_t(1) << 20;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto ours = lv::shell::brotli::decompress(std::span(data, size), kFuzzMaxOutput);
    if (!ours && !ours.error().starts_with("brotli: ")) std::abort();
    auto theirs = lv::shell::brotli::test::library_decode(std::span(data, size), kFuzzMaxOutput);
    if (ours.has_value() != theirs.has_value()) std::abort();
    if (ours && *ours != *theirs) std::abort();
    return 0;
}
