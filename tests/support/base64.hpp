#pragma once
// Base64 of test bodies, in the two forms the subscription tests send.
#include <cstdint>
#include <string>
#include <string_view>

namespace lv::test {

enum class Base64Form {
    Padded,         // one line, "=" padding
    UnpaddedLines,  // no padding, CRLF after every 76 characters, as many subscription servers send it
};

inline std::string base64_encode(std::string_view bytes, Base64Form form = Base64Form::Padded) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const bool lines = form == Base64Form::UnpaddedLines;
    std::string out;
    std::uint32_t bits = 0;
    int pending = 0;
    for (unsigned char c : bytes) {
        bits = (bits << 8) | c;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out += kAlphabet[(bits >> pending) & 63];
            if (lines && out.size() % 78 == 76) out += "\r\n";
        }
    }
    if (pending) out += kAlphabet[(bits << (6 - pending)) & 63];
    if (!lines)
        while (out.size() % 4) out += '=';
    return out;
}

}  // namespace lv::test
