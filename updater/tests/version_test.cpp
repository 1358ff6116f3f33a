/*
 * Tests Semantic Versioning handling: read_version_text must split text into major, minor, patch,
 * pre-release and build and write it back unchanged, refusals must give exact messages, and
 * compare_versions and version_is_newer must order versions as the cases require. The
 * publication-date cases for read_publication_date also run here.
 */
#include <gtest/gtest.h>

#include "updater/version.hpp"

namespace lv::updater {
namespace {

TEST(VersionText, ReadsAndWritesBack) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    };
    // Numbers reach UINT64_MAX; pre-release parts such as 0.3.7 and x-y-z.-- are kept, and build
    // metadata may keep leading zeros, as 001.0x shows, while a pre-release 01 is refused below.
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
        // The ASSERT stops before the fields of a refused text are read.
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
        EXPECT_EQ(v->patch, c.patch) << c.text;
        EXPECT_EQ(v->pre, c.pre) << c.text;
        EXPECT_EQ(v->build, c.build) << c.text;
        // The round trip requires the text to be rebuilt exactly, with no normalising.
        EXPECT_EQ(write_version_text(*v), c.text);
    }
}

TEST(VersionText, RefusalMessages) {
    struct Case {
        std::string text;
        const char* message;
    };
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

// Newer means strictly above 1.2.1: a 1.2.1 pre-release ranks below it, numbers compare by value
// so 1.2.10 beats 1.2.1, and 1.2.1+build.7 counts as newer because build metadata breaks the tie
// here.
TEST(VersionOrder, NewerThanRunning) {
    const auto running = *read_version_text("1.2.1");
    struct Case {
        const char* candidate;
        bool newer;
    };
    const Case cases[] = {
        {"1.2.1", false},         {"1.2.0", false},        {"1.2.1-rc.1", false},   {"0.9.9", false},
        {"1.2.2-beta.1", true},   {"1.2.10", true},        {"1.10.0", true},        {"1.2.1+build.7", true},
        {"2.0.0-alpha", true},
    };
    // Each candidate is read with *, so every candidate text must be valid.
    for (const auto& c : cases)
        EXPECT_EQ(version_is_newer(*read_version_text(c.candidate), running), c.newer) << c.candidate;
}

// The chain fixes these rules: a shorter identifier list ranks below a longer one with the same
// start, numeric identifiers rank below alphanumeric ones and compare by value, a release ranks
// above its pre-releases, and no build metadata ranks below any; +0 below +00 shows that build
// parts are not compared as plain numbers.
TEST(VersionOrder, PrecedenceChainAndBuildTieBreak) {
    // Each is strictly greater than the one before.
    const char* chain[] = {
        "1.0.0-alpha",   "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
        "1.0.0-beta.11", "1.0.0-rc.1",    "1.0.0",            "1.0.0+0",    "1.0.0+00",
        "1.0.0+1",       "1.0.0+1.0",     "1.0.0+a",          "1.0.0+b",    "1.0.1",
    };
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        auto lo = *read_version_text(chain[i - 1]), hi = *read_version_text(chain[i]);
        // Both directions are checked, so each pair must give a negative result one way and a
        // positive result the other.
        EXPECT_LT(compare_versions(lo, hi), 0) << chain[i - 1] << " < " << chain[i];
        EXPECT_GT(compare_versions(hi, lo), 0) << chain[i] << " > " << chain[i - 1];
    }
    // Identical texts, build included, compare equal.
    EXPECT_EQ(compare_versions(*read_version_text("1.0.0-x.7+b.2"), *read_version_text("1.0.0-x.7+b.2")), 0);
    // Numeric identifiers of any length compare by value.
    EXPECT_LT(compare_versions(*read_version_text("1.0.0-99999999999999999999"),
                               *read_version_text("1.0.0-100000000000000000000")),
              0);
}

// Accepted timestamps: each field is checked one by one, including the leap second read as 59 plus
// 999999999 ns.
TEST(PublicationDate, Accepted) {
    struct Case {
        const char* text;
        int year, month, day, hour, minute, second;
        std::uint32_t nanos;
        int offset;
    };
    const Case cases[] = {
        {"2025-05-01T12:00:00Z", 2025, 5, 1, 12, 0, 0, 0, 0},
        {"2025-05-01 12:00:00Z", 2025, 5, 1, 12, 0, 0, 0, 0},
        {"2025-05-01x12:00:00z", 2025, 5, 1, 12, 0, 0, 0, 0},
        {"2025-05-01T12:00:00.123456789123+03:00", 2025, 5, 1, 12, 0, 0, 123456789, 180},
        {"2025-05-01T12:00:00.5-01:30", 2025, 5, 1, 12, 0, 0, 500000000, -90},
        {"2016-12-31T23:59:60Z", 2016, 12, 31, 23, 59, 59, 999999999, 0},
        {"2017-01-01T02:59:60+03:00", 2017, 1, 1, 2, 59, 59, 999999999, 180},
        {"2024-02-29T00:00:00Z", 2024, 2, 29, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        auto t = read_publication_date(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(t->year, c.year) << c.text;
        EXPECT_EQ(t->month, c.month) << c.text;
        EXPECT_EQ(t->day, c.day) << c.text;
        EXPECT_EQ(t->hour, c.hour) << c.text;
        EXPECT_EQ(t->minute, c.minute) << c.text;
        EXPECT_EQ(t->second, c.second) << c.text;
        EXPECT_EQ(t->nanosecond, c.nanos) << c.text;
        EXPECT_EQ(t->offset_minutes, c.offset) << c.text;
    }
}

// Each refused text must give exactly its message, with syntax errors naming the component reached
// and range errors naming the field.
TEST(PublicationDate, RefusalMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"", "the 'year' component could not be parsed"},
        {"25-05-01T12:00:00Z", "the 'year' component could not be parsed"},
        {"2025/05/01T12:00:00Z", "a character literal was not valid"},
        {"2025-00-01T12:00:00Z", "the 'month' component could not be parsed"},
        {"2025-5-01T12:00:00Z", "the 'month' component could not be parsed"},
        {"2025-05-xxT12:00:00Z", "the 'day' component could not be parsed"},
        {"2025-05-01", "the 'separator' component could not be parsed"},
        {"2025-05-01T", "the 'hour' component could not be parsed"},
        {"2025-05-01T12", "a character literal was not valid"},
        {"2025-05-01T12:0", "the 'minute' component could not be parsed"},
        {"2025-05-01T12:00-00Z", "a character literal was not valid"},
        {"2025-05-01T12:00:0Z", "the 'second' component could not be parsed"},
        {"2025-05-01T12:00:00.Z", "the 'subsecond' component could not be parsed"},
        {"2025-05-01T12:00:00", "the 'offset hour' component could not be parsed"},
        {"2025-05-01T12:00:00X", "the 'offset hour' component could not be parsed"},
        {"2025-05-01T12:00:00+24:00", "the 'offset hour' component could not be parsed"},
        {"2025-05-01T12:00:00+03", "a character literal was not valid"},
        {"2025-05-01T12:00:00+03:x0", "the 'offset minute' component could not be parsed"},
        {"2025-05-01T12:00:00+03:60", "offset minute was not in range"},
        {"2025-05-01T12:00:00Z ", "unexpected trailing characters; the end of input was expected"},
        {"2025-13-01T12:00:00Z", "month was not in range"},
        {"2025-02-30T00:00:00Z", "day was not in range"},
        {"2025-02-29T00:00:00Z", "day was not in range"},
        {"2025-05-00T00:00:00Z", "day was not in range"},
        {"2025-05-01T24:00:00Z", "hour was not in range"},
        {"2025-05-01T23:60:00Z", "minute was not in range"},
        {"2016-12-30T23:59:60Z", "second was not in range"},
        {"2016-12-31T23:59:60+01:00", "second was not in range"},
        {"2016-12-31T23:59:61Z", "second was not in range"},
    };
    for (const auto& c : cases) {
        auto t = read_publication_date(c.text);
        ASSERT_FALSE(t) << c.text;
        EXPECT_EQ(t.error(), c.message) << c.text;
    }
}

}  // namespace
}  // namespace lv::updater
