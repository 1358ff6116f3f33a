/*
 * Parses, prints and orders Semantic Versioning texts. read_version_text walks the text left to
 * right, and numeric, dot and identifiers each take a prefix and return the unparsed rest. The
 * first failure ends the parse, with a message that names the part being read, tagged by Pos, and
 * shows the offending character through first_char and quote_char. compare_versions orders the
 * three numbers, then the pre-release and build strings through compare_identifiers, which
 * compares them segment by segment between dots.
 */
#include "engine/src/sys/version.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <fmt/format.h>

#include "engine/src/sys/quote.hpp"

namespace lv::sys {

namespace {

// Tells which part is being read: it picks the message wording and, for Pre, turns on the
// leading-zero rule in identifiers.
enum class Pos { Major, Minor, Patch, Pre, Build };

std::string_view pos_name(Pos p) {
    switch (p) {
        case Pos::Major: return "major version number";
        case Pos::Minor: return "minor version number";
        case Pos::Patch: return "patch version number";
        case Pos::Pre: return "pre-release identifier";
        case Pos::Build: return "build metadata";
    }
    return {};
}

// The next character of valid-or-not UTF-8 text; an invalid byte stands for itself as U+FFFD.
char32_t first_char(std::string_view s) {
    // Callers pass only a non-empty rest. The lead byte gives the length, and the mask 0x3F >>
    // (len - 1) keeps its payload bits: C3 A9 gives 3, then (3 << 6) | 0x29 = U+00E9. A
    // continuation byte as lead gives U+FFFD.
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return b;
    int len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || s.size() < static_cast<std::size_t>(len)) return 0xFFFD;
    char32_t c = b & (0x3F >> (len - 1));
    for (int i = 1; i < len; ++i) {
        auto n = static_cast<unsigned char>(s[i]);
        if ((n & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (n & 0x3F);
    }
    return c;
}

std::unexpected<std::string> unexpected_end(Pos p) {
    return std::unexpected(fmt::format("unexpected end of input while parsing {}", pos_name(p)));
}
std::unexpected<std::string> unexpected_char(Pos p, std::string_view rest) {
    return std::unexpected(
        fmt::format("unexpected character {} while parsing {}", quote_char(first_char(rest)), pos_name(p)));
}
std::unexpected<std::string> unexpected_after(Pos p, std::string_view rest) {
    return std::unexpected(
        fmt::format("unexpected character {} after {}", quote_char(first_char(rest)), pos_name(p)));
}

struct Numeric {
    std::uint64_t value;
    std::string_view rest;
};

std::expected<Numeric, std::string> numeric(std::string_view in, Pos p) {
    std::size_t len = 0;
    std::uint64_t value = 0;
    while (len < in.size() && in[len] >= '0' && in[len] <= '9') {
        // A digit after a leading 0 is refused, so "01" and "00" fail.
        if (value == 0 && len > 0) return std::unexpected(fmt::format("invalid leading zero in {}", pos_name(p)));
        auto digit = static_cast<std::uint64_t>(in[len] - '0');
        // The test runs before multiplying: with UINT64_MAX = 18446744073709551615, a value of
        // 1844674407370955161 still takes digit 5 but refuses 6.
        if (value > (UINT64_MAX - digit) / 10)
            return std::unexpected(
                fmt::format("value of {} exceeds the largest unsigned 64-bit value", pos_name(p)));
        value = value * 10 + digit;
        ++len;
    }
    if (len > 0) return Numeric{value, in.substr(len)};
    if (!in.empty()) return unexpected_char(p, in);
    return unexpected_end(p);
}

std::expected<std::string_view, std::string> dot(std::string_view in, Pos p) {
    if (!in.empty() && in[0] == '.') return in.substr(1);
    if (!in.empty()) return unexpected_after(p, in);
    return unexpected_end(p);
}

bool ident_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

struct Idents {
    std::string_view ids;
    std::string_view rest;
};

// Dot-separated identifiers; stops at the first character that cannot belong to one.
std::expected<Idents, std::string> identifiers(std::string_view in, Pos p) {
    std::size_t done = 0;
    for (;;) {
        std::size_t seg = 0;
        bool nondigit = false;
        while (done + seg < in.size() && ident_char(in[done + seg])) {
            if (in[done + seg] < '0' || in[done + seg] > '9') nondigit = true;
            ++seg;
        }
        bool at_dot = done + seg < in.size() && in[done + seg] == '.';
        if (seg == 0) {
            // With nothing to read and no dot, the result is an empty list with the input
            // untouched, which read_version_text reports as an empty segment. A zero-length
            // segment anywhere else, as in "a..b", "a." or ".a", is an error here.
            if (done == 0 && !at_dot) return Idents{{}, in};
            return std::unexpected(fmt::format("empty identifier segment in {}", pos_name(p)));
        }
        // Only pre-release numeric segments refuse leading zeros: "0a" holds a non-digit, and
        // build metadata may hold "01".
        if (p == Pos::Pre && seg > 1 && !nondigit && in[done] == '0')
            return std::unexpected(fmt::format("invalid leading zero in {}", pos_name(p)));
        done += seg;
        if (!at_dot) return Idents{in.substr(0, done), in.substr(done)};
        ++done;
    }
}

bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers by value (leading zeros ignored), then the one with more zeros is greater.
int compare_numeric(std::string_view a, std::string_view b) {
    auto strip = [](std::string_view s) {
        auto i = s.find_first_not_of('0');
        return i == std::string_view::npos ? std::string_view{} : s.substr(i);
    };
    auto sa = strip(a), sb = strip(b);
    // Comparing the stripped text by length and then by bytes orders values of any size without
    // converting them: "09" < "10", and "1" < "01" is decided only at the last step.
    if (sa.size() != sb.size()) return sa.size() < sb.size() ? -1 : 1;
    if (int c = sa.compare(sb)) return c < 0 ? -1 : 1;
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return 0;
}

// Numeric segments sort below alphanumeric ones, and alphanumeric ones sort by byte order:
// "alpha.1" < "alpha.beta" < "beta".
int compare_identifiers(std::string_view a, std::string_view b) {
    for (;;) {
        if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
        auto ea = a.find('.'), eb = b.find('.');
        auto ia = a.substr(0, ea), ib = b.substr(0, eb);
        bool na = all_digits(ia), nb = all_digits(ib);
        int c = 0;
        if (na && nb) c = compare_numeric(ia, ib);
        else if (na != nb) c = na ? -1 : 1;
        else if (int r = ia.compare(ib)) c = r < 0 ? -1 : 1;
        if (c != 0) return c;
        a = ea == std::string_view::npos ? std::string_view{} : a.substr(ea + 1);
        b = eb == std::string_view::npos ? std::string_view{} : b.substr(eb + 1);
        // "1.2" against "1.2.x": the list that ran out first is smaller.
        if (a.empty() != b.empty()) return a.empty() ? -1 : 1;
        if (a.empty()) return 0;
    }
}

}  // namespace

std::expected<Version, std::string> read_version_text(std::string_view text) {
    if (text.empty()) return std::unexpected(std::string("empty text, expected a Semantic Versioning version"));
    Version v;
    auto major = numeric(text, Pos::Major);
    if (!major) return std::unexpected(major.error());
    auto r = dot(major->rest, Pos::Major);
    if (!r) return std::unexpected(r.error());
    auto minor = numeric(*r, Pos::Minor);
    if (!minor) return std::unexpected(minor.error());
    r = dot(minor->rest, Pos::Minor);
    if (!r) return std::unexpected(r.error());
    auto patch = numeric(*r, Pos::Patch);
    if (!patch) return std::unexpected(patch.error());
    v.major = major->value;
    v.minor = minor->value;
    v.patch = patch->value;
    std::string_view rest = patch->rest;
    // pos follows the last part read, so trailing text is reported after it: "1.2.3x" gives
    // "unexpected character 'x' after patch version number".
    Pos pos = Pos::Patch;
    // The pre-release part after "-", then the build metadata after "+": each optional, never empty.
    const std::pair<char, Pos> parts[] = {{'-', Pos::Pre}, {'+', Pos::Build}};
    for (const auto& [mark, part] : parts) {
        // "1.0.0-rc.1+b7" gives pre "rc.1" and build "b7". A second '+', as in "1.0.0+a+b", is
        // left in rest and refused.
        if (rest.empty() || rest[0] != mark) continue;
        pos = part;
        auto ids = identifiers(rest.substr(1), pos);
        if (!ids) return std::unexpected(ids.error());
        // Reached for "1.0.0-" or "1.0.0-+b", where identifiers finds nothing.
        if (ids->ids.empty()) return std::unexpected(fmt::format("empty identifier segment in {}", pos_name(pos)));
        (part == Pos::Pre ? v.pre : v.build) = ids->ids;
        rest = ids->rest;
    }
    if (!rest.empty()) return unexpected_after(pos, rest);
    return v;
}

// Gives back exactly the text read_version_text accepted, since that parse keeps the numbers
// without leading zeros and the identifier strings as read.
std::string write_version_text(const Version& v) {
    std::string out = fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
    if (!v.pre.empty()) out += "-" + v.pre;
    if (!v.build.empty()) out += "+" + v.build;
    return out;
}

// Returns -1, 0 or 1. A pre-release sorts before its release (1.0.0-rc < 1.0.0), while for build
// metadata none sorts first (1.0.0 < 1.0.0+b), so versions that differ only in build are not
// equal.
int compare_versions(const Version& a, const Version& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}})
        if (x != y) return x < y ? -1 : 1;
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
    if (int c = compare_identifiers(a.pre, b.pre)) return c;
    if (a.build.empty() != b.build.empty()) return a.build.empty() ? -1 : 1;
    return compare_identifiers(a.build, b.build);
}

}  // namespace lv::sys
