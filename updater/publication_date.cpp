/*
 * Parses an RFC 3339 date-time by walking a string_view from the front, taking fixed-width digit
 * fields and literal characters in turn, and reports the first problem in the message's own words.
 * Syntax is checked to the end of the text before any range check, and a leap second is accepted
 * only when, moved to UTC, it falls on 23:59 of a month's last day; it is then stored as
 * 59.999999999.
 */
#include "updater/publication_date.hpp"

#include <array>

#include <fmt/format.h>

namespace lv::updater {

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(int y, int m) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month must already be known to be 1 to 12, since the table is indexed by m - 1.
    return m == 2 && leap(y) ? 29 : days[static_cast<std::size_t>(m - 1)];
}

std::unexpected<std::string> component(std::string_view name) {
    return std::unexpected(fmt::format("the '{}' component could not be parsed", name));
}
std::unexpected<std::string> literal() { return std::unexpected(std::string("a character literal was not valid")); }

// Exactly n ASCII digits at the front of s.
bool digits(std::string_view& s, std::size_t n, int& out) {
    // On failure s and out are left as they were; only a full match consumes the digits.
    if (s.size() < n) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    s.remove_prefix(n);
    return true;
}

bool take(std::string_view& s, char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// Days since 1970-01-01 of a Gregorian date.
long long days_from_civil(int y, int m, int d) {
    // Counts years from March so the leap day ends the year; for 1970-01-01 the steps give y 1969,
    // era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(long long z, int& y, int& m, int& d) {
    z += 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

}  // namespace

std::expected<PublicationMoment, std::string> read_publication_date(std::string_view s) {
    PublicationMoment t;
    if (!digits(s, 4, t.year)) return component("year");
    if (!take(s, '-')) return literal();
    if (!digits(s, 2, t.month) || t.month == 0) return component("month");
    if (!take(s, '-')) return literal();
    if (!digits(s, 2, t.day)) return component("day");
    // Any single byte below 0x80 is taken as the separator, 'T' or a space alike.
    if (s.empty() || static_cast<unsigned char>(s[0]) >= 0x80) return component("separator");
    s.remove_prefix(1);
    if (!digits(s, 2, t.hour)) return component("hour");
    if (!take(s, ':')) return literal();
    if (!digits(s, 2, t.minute)) return component("minute");
    if (!take(s, ':')) return literal();
    if (!digits(s, 2, t.second)) return component("second");
    if (take(s, '.')) {
        std::size_t n = 0;
        std::uint32_t nanos = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9') {
            // Digits past the ninth are read but dropped, so the fraction is cut, not rounded.
            if (n < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(s[n] - '0');
            ++n;
        }
        if (n == 0) return component("subsecond");
        // Scales short fractions up to nanoseconds: '.5' gives 5, then eight multiplications by
        // ten, 500000000.
        for (std::size_t i = n; i < 9; ++i) nanos *= 10;
        t.nanosecond = nanos;
        s.remove_prefix(n);
    }
    if (take(s, 'Z') || take(s, 'z')) {
        t.offset_minutes = 0;
    } else {
        if (s.empty() || (s[0] != '+' && s[0] != '-')) return component("offset hour");
        int sign = s[0] == '-' ? -1 : 1;
        s.remove_prefix(1);
        int oh = 0, om = 0;
        if (!digits(s, 2, oh) || oh > 23) return component("offset hour");
        if (!take(s, ':')) return literal();
        if (!digits(s, 2, om)) return component("offset minute");
        if (om >= 60) return std::unexpected(std::string("offset minute was not in range"));
        // East of UTC is positive: '-05:30' gives -330.
        t.offset_minutes = sign * (oh * 60 + om);
    }
    if (!s.empty()) return std::unexpected(std::string("unexpected trailing characters; the end of input was expected"));
    // Checked before the day, whose limit comes from days_in_month and needs a month from 1 to 12.
    if (t.month > 12) return std::unexpected(std::string("month was not in range"));
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return std::unexpected(std::string("day was not in range"));
    if (t.hour > 23) return std::unexpected(std::string("hour was not in range"));
    if (t.minute > 59) return std::unexpected(std::string("minute was not in range"));
    if (t.second == 60) {
        // A leap second stands only at the very end of a month, in UTC.
        long long local = days_from_civil(t.year, t.month, t.day) * 1440 + t.hour * 60 + t.minute;
        long long utc = local - t.offset_minutes;
        // Floors toward negative infinity so a moment before 1970 still gets a minute of day from
        // 0 to 1439.
        long long day = utc >= 0 ? utc / 1440 : (utc - 1439) / 1440;
        long long minute_of_day = utc - day * 1440;
        int y = 0, m = 0, d = 0;
        civil_from_days(day, y, m, d);
        // For 2017-01-01T00:59:60+01:00 the UTC minute is 1439 of 2016-12-31, the month's last
        // day, so it is accepted.
        if (minute_of_day != 23 * 60 + 59 || d != days_in_month(y, m))
            return std::unexpected(std::string("second was not in range"));
        t.second = 59;
        t.nanosecond = 999'999'999;
    } else if (t.second > 59) {
        return std::unexpected(std::string("second was not in range"));
    }
    return t;
}

}  // namespace lv::updater
