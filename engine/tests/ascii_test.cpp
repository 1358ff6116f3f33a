// ASCII case folding: only 'A'..'Z' change, whatever the byte's value in a locale. Blank trimming.
#include <gtest/gtest.h>

#include "engine/src/sys/ascii.hpp"

namespace lv::sys {
namespace {

TEST(AsciiLower, FoldsOnlyTheAsciiCapitals) {
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"Content-Length", "content-length"},
        {"ABCXYZ@[`{", "abcxyz@[`{"},  // the neighbours of both letter ranges stay
        {"already lower 123", "already lower 123"},
        {"ПРИВЕТ Ä", "ПРИВЕТ Ä"},       // UTF-8 bytes are not letters here
        {std::string("\xC0\xDE\xFF", 3), std::string("\xC0\xDE\xFF", 3)},  // Latin-1 capitals stay
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.text), c.want) << c.text;
}

TEST(AsciiIequals, ComparesFoldedBytes) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Accept-Encoding", "accept-encoding", true},
        {"%2E%2e", "%2e%2E", true},
        {"", "", true},
        {"host", "hosts", false},
        {"@", "`", false},   // 0x40 and 0x60 differ by the case bit but are not letters
        {"[", "{", false},
        {"Ä", "ä", false},   // no Unicode folding
    };
    for (const auto& c : cases) EXPECT_EQ(ascii_iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(TrimBlanks, OnlySpacesAndTabsAtTheEndsGo) {
    struct Case {
        std::string_view text, want;
    };
    const Case cases[] = {
        {" \t example.com\t ", "example.com"},
        {"a b\tc", "a b\tc"},          // inner blanks stay
        {"\r\nvalue\r\n", "\r\nvalue\r\n"},  // line ends are no blanks
        {"\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},  // nor is a no-break space
        {" \t \t", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(trim_blanks(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace lv::sys
