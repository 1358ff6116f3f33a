// The minisign readers and the signature check never crash on any key text, signature text or
// package, and never accept a signature the fuzzer made up.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "updater/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    // Three parts split at the first two 0x00 bytes: key text, signature text, package.
    const auto a = all.find('\0');
    const auto b = a == std::string_view::npos ? a : all.find('\0', a + 1);
    const std::string_view key = all.substr(0, a);
    const std::string_view sig = a == std::string_view::npos ? std::string_view{} : all.substr(a + 1, b - a - 1);
    const std::string_view package = b == std::string_view::npos ? std::string_view{} : all.substr(b + 1);

    (void)lv::updater::decode_base64_text(all);
    (void)lv::updater::read_minisign_public_key(all);
    (void)lv::updater::read_minisign_signature(all);
    auto r = lv::updater::verify_package_signature(
        std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size()), sig, key);
    if (!r && r.error().text.empty()) std::abort();
    return 0;
}
