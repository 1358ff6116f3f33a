#include "engine/src/sys/quote.hpp"

#include <cstdint>

#include <fmt/format.h>

#include "engine/src/sys/text.hpp"

namespace lv::sys {
namespace {

// C0, DEL and C1: the characters with the general category Cc.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Only the quote that delimits is escaped: a text shows ' as it is, a character shows " as it is.
void append_escaped(std::string& out, char32_t c, char quote) {
    switch (c) {
        case 0: out += "\\0"; return;
        case '\t': out += "\\t"; return;
        case '\r': out += "\\r"; return;
        case '\n': out += "\\n"; return;
        case '\\': out += "\\\\"; return;
        default: break;
    }
    if (c == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
    } else if (is_control(c)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
        append_utf8(out, c);
    }
}

}  // namespace

std::string quote_text(std::string_view text) {
    const std::string valid = utf8_lossy(text);
    std::string out = "\"";
    out.reserve(valid.size() + 2);
    for (std::size_t i = 0; i < valid.size(); ++i) {
        const auto b = static_cast<unsigned char>(valid[i]);
        if (b < 0x80) {
            append_escaped(out, b, '"');
        } else if (b == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) < 0xA0) {
            // U+0080..U+009F, the only controls above ASCII; every other byte of valid text is copied.
            append_escaped(out, static_cast<unsigned char>(valid[++i]), '"');
        } else {
            out += valid[i];
        }
    }
    return out + "\"";
}

std::string quote_char(char32_t c) {
    std::string out = "'";
    append_escaped(out, c, '\'');
    return out + "'";
}

}  // namespace lv::sys
