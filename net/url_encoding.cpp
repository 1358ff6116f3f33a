#include "net/url.hpp"
#include "net/url_encoding.hpp"

namespace lv::net {

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() &&
            detail::is_hex(static_cast<unsigned char>(text[i + 1])) &&
            detail::is_hex(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(detail::hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     detail::hex_value(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace lv::net
