#include "shell/assets.hpp"
#include "shell/brotli/decoder.hpp"

namespace lv::shell {

// The program's own decoder in every build (shell/brotli/).
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data) {
    return brotli::decompress(data);
}

}  // namespace lv::shell
