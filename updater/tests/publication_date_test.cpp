/*
 * Checks read_publication_date on timestamps: accepted texts must yield each field, nanoseconds
 * and offset minutes included, and refused texts must yield an exact error message. Each case is
 * independent, and every check prints the text that failed.
 */
#include <gtest/gtest.h>

#include "updater/publication_date.hpp"

namespace lv::updater {
namespace {

TEST(PublicationDate, Accepted) {
    struct Case {
        const char* text;
        int year, month, day, hour, minute, second;
        std::uint32_t nanos;
        int offset;
    };
    // The separator may be 'T', a space or 'x', and 'z' is accepted; digits past the ninth are
    // dropped, so .123456789123 gives 123456789; offsets become signed minutes, +03:00 to 180 and
    // -01:30 to -90; a second of 60 reads as 59 with 999999999 ns, accepted when the UTC instant
    // is 2016-12-31 23:59:60, as 02:59:60+03:00 is.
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
        // The ASSERT stops here because the t-> reads below need a value that a refused text would
        // not have.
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

TEST(PublicationDate, RefusalMessages) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Syntax errors name the component where reading stopped and range errors come after a
    // component parsed: month 00 is a parse error but 13 a range error, offset hour 24 a parse
    // error but offset minute 60 a range error, and a leap second is refused on 2016-12-30 and at
    // 22:59:60 UTC.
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
