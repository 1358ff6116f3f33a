/*
 * Tests the reading, writing and ordering of Semantic Versioning texts. read_version_text returns
 * the parts, or an error message naming the offending character and the part being read.
 * write_version_text must give back the exact input. compare_versions orders versions by
 * precedence and then breaks ties on build metadata; version_is_newer is checked against a running
 * version of 1.2.1.
 */
#include <gtest/gtest.h>

#include "engine/src/sys/version.hpp"

namespace lv::sys {
namespace {

TEST(VersionText, ReadsAndWritesBack) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    };
    // Numbers cover the full unsigned 64-bit range. Pre-release and build parts are kept as raw
    // text, leading zeros in build included, so writing back reproduces them byte for byte.
    const Case cases[] = {
        {"1.2.1", 1, 2, 1, "", ""},
        {"1.3.0-beta.2+5", 1, 3, 0, "beta.2", "5"},
        {"0.0.0", 0, 0, 0, "", ""},
        {"18446744073709551615.0.1", UINT64_MAX, 0, 1, "", ""},
        {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
        {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
        {"1.0.0+001.0x", 1, 0, 0, "", "001.0x"},
        {"1.0.0-alpha+exp.sha.5114f85", 1, 0, 0, "alpha", "exp.sha.5114f85"},
    };
    for (const auto& c : cases) {
        auto v = read_version_text(c.text);
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
        EXPECT_EQ(write_version_text(*v), c.text);
    }
}

// The error message quotes the character in the same escaped form quote_char gives: newline, NUL,
// quote, backslash and controls appear escaped, while ж appears as itself.
TEST(VersionText, RefusalMessages) {
    struct Case {
        std::string text;
        const char* message;
    };
    // A character that cannot start an identifier, right after the dash, is reported as an empty
    // segment, as "1.2.3-$" shows. The 2^64 case is refused for overflow rather than for a bad
    // character.
    const Case cases[] = {
        {"", "empty text, expected a Semantic Versioning version"},
        {"V1.3.0", "unexpected character 'V' while parsing major version number"},
        {"x.2.3", "unexpected character 'x' while parsing major version number"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.00", "invalid leading zero in patch version number"},
        {"1.2", "unexpected end of input while parsing minor version number"},
        {"1.2.", "unexpected end of input while parsing patch version number"},
        {"1", "unexpected end of input while parsing major version number"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a.", "empty identifier segment in pre-release identifier"},
        {"1.2.3+a.", "empty identifier segment in build metadata"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {" 1.2.3", "unexpected character ' ' while parsing major version number"},
        {"1-2.3", "unexpected character '-' after major version number"},
        {"1.2.3-a b", "unexpected character ' ' after pre-release identifier"},
        {"1.2.3+a$", "unexpected character '$' after build metadata"},
        {"1.2.3-$", "empty identifier segment in pre-release identifier"},
        {"1.2.3\n", "unexpected character '\\n' after patch version number"},
        {std::string("1.2.3\0", 6), "unexpected character '\\0' after patch version number"},
        {"1.2.3'", "unexpected character '\\'' after patch version number"},
        {"1.2.3\\", "unexpected character '\\\\' after patch version number"},
        {"1.2.3\x01", "unexpected character '\\u{1}' after patch version number"},
        {"1.2.3ж", "unexpected character 'ж' after patch version number"},
        {"18446744073709551616.0.0",
         "value of major version number exceeds the largest unsigned 64-bit value"},
    };
    for (const auto& c : cases) {
        auto v = read_version_text(c.text);
        ASSERT_FALSE(v) << c.text;
        EXPECT_EQ(v.error(), c.message) << c.text;
    }
}

TEST(VersionOrder, NewerThanRunning) {
    const auto running = *read_version_text("1.2.1");
    struct Case {
        const char* candidate;
        bool newer;
    };
    // A build suffix counts as newer here: 1.2.1+build.7 is newer than 1.2.1. A pre-release of the
    // running version, such as 1.2.1-rc.1, is older.
    const Case cases[] = {
        {"1.2.1", false},         {"1.2.0", false},        {"1.2.1-rc.1", false},   {"0.9.9", false},
        {"1.2.2-beta.1", true},   {"1.2.10", true},        {"1.10.0", true},        {"1.2.1+build.7", true},
        {"2.0.0-alpha", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(*read_version_text(c.candidate), running), c.newer) << c.candidate;
}

// The chain fixes the ordering rules. Numeric identifiers come before alphanumeric ones (alpha.1 <
// alpha.beta). Numbers compare by value (beta.2 < beta.11). A release comes after its
// pre-releases. Build metadata then breaks ties, with none first and 0 still before 00.
TEST(VersionOrder, PrecedenceChainAndBuildTieBreak) {
    // Each is strictly greater than the one before.
    const char* chain[] = {
        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",            "1.0.0+0",    "1.0.0+00",
        "1.0.0+1",       "1.0.0+1.0",     "1.0.0+a",          "1.0.0+b",    "1.0.1",
    };
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        auto lo = *read_version_text(chain[i - 1]), hi = *read_version_text(chain[i]);
        EXPECT_LT(compare_versions(lo, hi), 0) << chain[i - 1] << " < " << chain[i];
        EXPECT_GT(compare_versions(hi, lo), 0) << chain[i] << " > " << chain[i - 1];
    }
    // Equal texts compare equal, build metadata included.
    EXPECT_EQ(compare_versions(*read_version_text("1.0.0-x.7+b.2"), *read_version_text("1.0.0-x.7+b.2")), 0);
    // Numeric identifiers of any length compare by value.
    EXPECT_LT(compare_versions(*read_version_text("1.0.0-99999999999999999999"),
                               *read_version_text("1.0.0-100000000000000000000")),
              0);
}

}  // namespace
}  // namespace lv::sys
