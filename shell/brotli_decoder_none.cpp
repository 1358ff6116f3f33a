// A build without a brotli decoder: no trusted decoder source could be had for it (README: the
// Windows build), so the page files cannot be read there.
#include "shell/assets.hpp"

namespace lv::shell {

std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char>) {
    return std::unexpected(std::string("brotli: no decoder in this build"));
}

}  // namespace lv::shell
