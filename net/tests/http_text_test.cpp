// Pure pieces of the HTTP library: tokens, header values, Content-Length, Basic credentials, gzip.
#include <gtest/gtest.h>

#include "net/gzip.hpp"
#include "net/transfer.hpp"
#include "tests/support/gzip.hpp"

namespace lv::net {
namespace {

// is_token refuses empty text, spaces, separators, tabs and bytes above 0x7f. Header values may be
// empty or carry tabs and high bytes, but not CR, LF, NUL, DEL or an escape byte.
TEST(HttpText, TokensAndHeaderValues) {
    for (const char* good : {"GET", "x-custom", "!#$%&'*+-.^_`|~09azAZ"}) EXPECT_TRUE(is_token(good)) << good;
    for (const char* bad : {"", " GET", "a b", "a:b", "a\"b", "(x)", "a/b", "\xC3\xA9", "a\tb", "{x}"})
        EXPECT_FALSE(is_token(bad)) << bad;
    for (const char* good : {"", "plain", "a\tb", " spaced ", "\xD0\xBF\xFF"}) EXPECT_TRUE(valid_header_value(good));
    // The length argument keeps the NUL, where a plain literal would end the string.
    for (std::string bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3), std::string("\x7f"),
                            std::string("\x1b[0m")})
        EXPECT_FALSE(valid_header_value(bad));
}

// Only one optional "+" followed by decimal digits is read. UINT64_MAX still fits, one more
// overflows to none, and spaces, a minus, separators and hex are refused.
TEST(HttpText, ContentLengthAsAnnounced) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    } cases[] = {
        {"0", 0}, {"1234", 1234}, {"+5", 5}, {"007", 7}, {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
        {" 5", std::nullopt}, {"5 ", std::nullopt}, {"12abc", std::nullopt}, {"1,2", std::nullopt},
        {"++1", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(read_content_length(c.text), c.value) << c.text;
}

// The expected values pin the encoding for a user with a password, a user alone and a password
// alone.
TEST(HttpText, BasicCredentialsArePercentDecoded) {
    EXPECT_EQ(basic_authorization(*parse_url("https://Aladdin:open%20sesame@h/")), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
    EXPECT_EQ(basic_authorization(*parse_url("https://user@h/")), "Basic dXNlcjo=");
    EXPECT_EQ(basic_authorization(*parse_url("https://:pw@h/")), "Basic OnB3");
}

// Lookup and removal ignore case: find_header returns the first match, and remove_header takes
// every match.
TEST(HttpText, HeadersByName) {
    Headers h = {{"Content-Type", "a"}, {"content-type", "b"}, {"X", "c"}};
    EXPECT_EQ(find_header(h, "CONTENT-TYPE"), "a");
    EXPECT_FALSE(find_header(h, "missing"));
    remove_header(h, "Content-type");
    EXPECT_EQ(h, (Headers{{"X", "c"}}));
}

// Concatenated gzip members decode as one text, and an empty member adds nothing. A cut stream, a
// damaged trailer or bytes after the last member make gunzip fail.
TEST(Gunzip, MembersDamageAndTruncation) {
    std::string text(100000, 'z');
    text += "tail";
    auto packed = test::gzip(text);
    EXPECT_EQ(gunzip(packed), text);
    EXPECT_EQ(gunzip(test::gzip("a") + test::gzip("") + test::gzip("b")), "ab");
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() - 1)));
    EXPECT_FALSE(gunzip(packed.substr(0, packed.size() / 2)));
    EXPECT_FALSE(gunzip("not gzip at all"));
    std::string corrupt = packed;
    corrupt[corrupt.size() - 5] ^= 0x55;  // the CRC no longer matches
    EXPECT_FALSE(gunzip(corrupt));
    EXPECT_FALSE(gunzip(packed + "trailing junk"));
}

}  // namespace
}  // namespace lv::net
