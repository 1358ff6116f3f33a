#pragma once
// Base64 of test bodies, in the two forms the subscription tests send.
#include <string>
#include <string_view>

#include "engine/src/sys/base64.hpp"

namespace lv::test {

enum class Base64Form {
    Padded,         // one line, "=" padding
    UnpaddedLines,  // no padding, CRLF after every 76 characters, as many subscription servers send it
};

inline std::string base64_encode(std::string_view bytes, Base64Form form = Base64Form::Padded) {
    std::string padded = sys::base64_encode(bytes);
    if (form == Base64Form::Padded) return padded;
    const std::string_view text = std::string_view(padded).substr(0, padded.find('='));
    // A line break follows each full line, but not a last line ended by a part-filled character.
    const bool part_filled_end = bytes.size() % 3 != 0;
    std::string out;
    out.reserve(text.size() + text.size() / 76 * 2);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if ((i + 1) % 76 == 0 && !(part_filled_end && i + 1 == text.size())) out += "\r\n";
    }
    return out;
}

}  // namespace lv::test
