// The base64 writer and the strict reader, on the RFC 4648 vectors and on what the strict reader
// must refuse. The lenient reader's cases stand with the subscription text it reads.
#include <gtest/gtest.h>

#include "engine/src/sys/base64.hpp"

namespace lv::sys {
namespace {

struct Vector {
    std::string bytes, text;
};
// Besides the RFC 4648 vectors, the table covers a text with a space, bytes that give the '+' and
// '/' characters, and zero bytes.
const Vector kVectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"user:pa ss", "dXNlcjpwYSBzcw=="},
    {std::string("\xfb\xff\xbf", 3), "+/+/"},
    {std::string("\0\0", 2), "AAA="},
};

TEST(Base64, EncodesTheStandardVectors) {
    for (const auto& v : kVectors) EXPECT_EQ(base64_encode(v.bytes), v.text) << v.text;
}

TEST(Base64, StrictReaderReadsWhatTheWriterWrites) {
    for (const auto& v : kVectors) EXPECT_EQ(base64_decode_strict(v.text), v.bytes) << v.text;
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // Prefixes of 0, 37, 74, … 222 bytes have lengths on each remainder modulo 3, so every padding
    // form (none, one or two '=') is read back.
    for (std::size_t n = 0; n <= all.size(); n += 37) {
        const std::string part = all.substr(0, n);
        EXPECT_EQ(base64_decode_strict(base64_encode(part)), part) << n;
    }
}

TEST(Base64, StrictReaderRefusesAnythingElse) {
    struct Case {
        const char* what;
        std::string text;
    };
    // In both bits-under-the-padding cases, the last data character carries leftover bits that are
    // not zero, and the strict reader refuses them.
    const Case cases[] = {
        {"no padding", "Zm8"},
        {"one character left over", "Zm9vY"},
        {"padding in the middle", "Zg==Zm9v"},
        {"three padding characters", "Z==="},
        {"only padding", "===="},
        {"bits under the padding (one)", "Zm9="},
        {"bits under the padding (two)", "Zh=="},
        {"line break", "Zm9v\n"},
        {"space", "Zm 9v"},
        {"URL-safe alphabet", "-_-_"},
        {"byte above 127", "Zm9\xc3"},
        {"NUL", std::string("Zm9\0", 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(base64_decode_strict(c.text), std::nullopt) << c.what;
}

// 0, 51, 61, 62 and 63 sit at the ends of the alphabet's ranges.
TEST(Base64, SextetIsTheStandardAlphabetOnly) {
    EXPECT_EQ(base64_sextet('A'), 0);
    EXPECT_EQ(base64_sextet('z'), 51);
    EXPECT_EQ(base64_sextet('9'), 61);
    EXPECT_EQ(base64_sextet('+'), 62);
    EXPECT_EQ(base64_sextet('/'), 63);
    // The explicit length keeps all six characters, so the padding sign, the URL-safe characters,
    // blanks and a byte above 127 must each read as -1.
    for (char c : std::string("=-_ \n\x80", 6)) EXPECT_EQ(base64_sextet(c), -1) << int(c);
}

}  // namespace
}  // namespace lv::sys
