// Percent-decoding: the one decoder of the URL's user information and host and of a page file's path.
#include <gtest/gtest.h>

#include "engine/src/sys/percent.hpp"

namespace lv::sys {
namespace {

TEST(PercentDecode, TwoHexDigitsMakeAByteAndAnyOtherPercentStays) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"a%20b%2Fc%zz%4", "a b/c%zz%4"},
        {"%41%", "A%"},
        {"", ""},
        {"plain/path.html", "plain/path.html"},
        {"%4a%4A%6f", "JJo"},                          // either case
        {"%D0%9F%d1%80", "\xD0\x9F\xD1\x80"},           // bytes, put together as they come
        {"%ff%00x", std::string("\xFF\0x", 3)},         // not UTF-8, and a NUL: as they are
        {"%", "%"},
        {"%4", "%4"},                                  // cut short at the end
        {"%41", "A"},                                  // an escape that ends the text
        {"%g1%1g%-1%+1% 1", "%g1%1g%-1%+1% 1"},        // not two hex digits
        {"%%41", "%A"},                                // the first "%" stays, the second decodes
        {"%2541", "%41"},                              // decoded once, never again
        {"100%", "100%"},
    };
    for (const auto& c : cases) EXPECT_EQ(percent_decode(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace lv::sys
