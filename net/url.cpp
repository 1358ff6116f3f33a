/*
 * Parses URL strings into Url records and serializes them back. basic_parse strips the input, then
 * runs a character-by-character state machine that fills scheme, credentials, host, port, path
 * segments, query and fragment, resolving against an optional base. Hosts go through host_parse:
 * bracketed text goes to the IPv6 parser, hosts of non-special schemes stay opaque, and special
 * hosts are percent-decoded, turned to ASCII label by label (libidn2 for non-ASCII and "xn--"
 * labels) and read as IPv4 when the last label is numeric. Every failure is returned as a short
 * error string and never thrown.
 */
#include "net/url.hpp"

#include <idn2.h>

#include <cstdlib>
#include <limits>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::net {
namespace {

// Sentinel the position lookups return past the end; the int-taking predicates below return false
// for it, so a state can test the current character without checking for the end first.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Precondition: is_hex(c); any other byte falls through to the upper-case formula and gives a
// meaningless value.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

// Percent-encode sets, as predicates over one byte (every byte >= 0x80 is in every set).
bool in_c0_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
// The sets nest: query takes everything in the C0 set plus a few characters, special-query and
// path extend query, and userinfo extends path; fragment stands beside query rather than inside
// it, so '#' is encoded in a query but not in a fragment.
bool in_fragment_set(unsigned char c) {
    return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// Writes c as "%XX" with upper-case hex digits when the set holds it, else unchanged; for example
// 0x20 under the query set becomes "%20".
template <typename Set>
void append_encoded(std::string& out, unsigned char c, Set in_set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    if (in_set(c)) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    } else {
        out += static_cast<char>(c);
    }
}

// Encodes each byte of text on its own, so multi-byte UTF-8 comes out as one escape per byte.
template <typename Set>
std::string encode_all(std::string_view text, Set in_set) {
    std::string out;
    for (char c : text) append_encoded(out, static_cast<unsigned char>(c), in_set);
    return out;
}

// Bytes that may never appear in any host, opaque ones included; '%' is absent here, so a
// non-special host may keep escapes.
bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}
// Stricter set for domains: also every C0 control, '%' and DEL, checked after percent-decoding so
// an escaped '/' or '%' cannot slip into a domain.
bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Both forms accept a percent-encoded dot in either case, so "%2E%2e" counts as "..".
bool single_dot(std::string_view s) { return s == "." || sys::ascii_iequals(s, "%2e"); }
bool double_dot(std::string_view s) {
    return s == ".." || sys::ascii_iequals(s, ".%2e") || sys::ascii_iequals(s, "%2e.") ||
           sys::ascii_iequals(s, "%2e%2e");
}
// A letter followed by ':' or '|', as in "C:" or "c|"; the normalized form allows only ':'.
bool windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool normalized_windows_drive_letter(std::string_view s) {
    return windows_drive_letter(s) && s[1] == ':';
}
// True for "C:" alone or followed by '/', '\\', '?' or '#', so "C:x" is not taken for a drive.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    char c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only these schemes get the special handling (backslash as separator, mandatory host, default
// ports, domain processing).
bool special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

// Number forms of one IPv4 part: decimal, "0x" hexadecimal, "0" octal. Values are capped so that
// overflow cannot wrap; anything above 2^32 fails later anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
    // Examples: "0x1F" gives 31, "017" gives 15, "0x" alone gives 0, "08" fails as a bad octal
    // digit and "0" alone stays decimal.
    if (input.empty()) return std::nullopt;
    int radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : input) {
        int c = static_cast<unsigned char>(ch);
        int digit;
        if (radix == 16 && is_hex(c)) digit = hex_value(c);
        else if (radix == 10 && is_digit(c)) digit = c - '0';
        else if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
        else return std::nullopt;
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // The cap keeps value far from wrapping while still above every accepted limit (at most
        // 2^32), so an over-long part still fails in parse_ipv4.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

// Always returns at least one part: "" gives one empty part and "a." gives "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain must be parsed as IPv4: "example.123" and "a.0x1" do (the first later
// fails in parse_ipv4), "foo.com." does not, since one trailing empty label is dropped before the
// test.
bool ends_in_number(std::string_view host) {
    auto parts = split_dots(host);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(static_cast<unsigned char>(c));
        if (digits) return true;
    }
    // A last label such as "0x1f" or "017" is not all digits but still reads as a number.
    return ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Returns the bracketed, lower-case hex form with leading zeros dropped from each piece.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // Compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    // best_len starts at 1, so only runs of two or more zeros are kept, and the strict '>' keeps
    // the first of equally long runs.
    for (int i = 0; i < 8;) {
        if (a[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    // After the "::" is written, ignore0 skips the rest of the zero run; the run is maximal, so
    // the next nonzero piece clears it.
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // A single ':' suffices mid-address because the previous piece already wrote its
            // trailing ':'; for example {1,0,0,0,0,0,0,1} gives "[1::1]" and {1,0,0,0,0,0,0,0}
            // gives "[1::]".
            out += (i == 0) ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned v = a[i];
        do { piece.insert(piece.begin(), digits[v & 15]); v >>= 4; } while (v);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

// RFC 3492 decoding of the part after "xn--", only to tell whether an A-label is well formed.
bool punycode_decodes(std::string_view input) {
    // Input is the label without its "xn--" prefix; the constants are the bootstring parameters
    // that punycode fixes.
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, max = 0x7FFFFFFF;
    std::vector<std::uint32_t> out;
    // Everything before the last '-' is copied as literal code points and must be ASCII; with no
    // '-' all input is encoded digits.
    std::size_t b = input.rfind('-');
    std::size_t in = 0;
    if (b != std::string_view::npos) {
        for (std::size_t j = 0; j < b; ++j) {
            if (static_cast<unsigned char>(input[j]) >= 0x80) return false;
            out.push_back(static_cast<unsigned char>(input[j]));
        }
        in = b + 1;
    }
    std::uint32_t n = 128, i = 0, bias = 72;
    bool first = true;
    while (in < input.size()) {
        std::uint32_t old_i = i, w = 1;
        for (std::uint32_t k = base;; k += base) {
            if (in >= input.size()) return false;
            int c = static_cast<unsigned char>(input[in++]);
            std::uint32_t digit;
            if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a');
            else if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint32_t>(c - 'A');
            else if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0' + 26);
            else return false;
            // Each multiply and add is guarded against passing 0x7FFFFFFF, so a crafted long digit
            // run fails instead of wrapping.
            if (digit > (max - i) / w) return false;
            i += digit * w;
            std::uint32_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) break;
            if (w > max / (base - t)) return false;
            w *= base - t;
        }
        std::uint32_t length = static_cast<std::uint32_t>(out.size()) + 1;
        std::uint32_t delta = first ? (i - old_i) / damp : (i - old_i) / 2;
        first = false;
        delta += delta / length;
        std::uint32_t k = 0;
        while (delta > ((base - tmin) * tmax) / 2) {
            delta /= base - tmin;
            k += base;
        }
        bias = k + (base - tmin + 1) * delta / (delta + skew);
        // n must stay a Unicode scalar value: a decoded surrogate or anything past 0x10FFFF makes
        // the label malformed.
        if (i / length > max - n) return false;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        out.insert(out.begin() + i, n);
        ++i;
    }
    bool ascii = true;
    for (auto cp : out) ascii = ascii && cp < 0x80;
    // A label that decodes to nothing, or only to ASCII, is refused too, so "xn--" cannot spell a
    // plain ASCII label.
    return !out.empty() && !ascii;
}

// An A-label stands for the label it decodes to, and that label must be one UTS #46 takes: decoding
// alone would let through "xn--" labels of characters no host may hold (mapped or disallowed ones,
// a leading mark, joiners out of place).
std::expected<void, std::string> check_a_label(const std::string& label) {
    // libidn2 reads a C string: a NUL would hide the rest of the label from it.
    for (char c : label)
        if (forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected("invalid domain character");
    // Precondition: label starts with "xn--"; domain_to_ascii calls this only after that test,
    // with the label already lower-cased.
    if (!punycode_decodes(std::string_view(label).substr(4)))
        return std::unexpected("invalid international domain name");
    const auto* text = reinterpret_cast<const std::uint8_t*>(label.c_str());
    // Without the A-label round trip libidn2 judges the decoded label by UTS #46 alone: NFC, no leading
    // mark, hyphens, and each character valid (or a deviation) in the mapping table.
    if (idn2_lookup_u8(text, nullptr, IDN2_NONTRANSITIONAL | IDN2_NO_ALABEL_ROUNDTRIP) != IDN2_OK)
        return std::unexpected("invalid international domain name");
    // The joiner and bidi rules come only with the round trip, which adds IDNA2008's own refusals
    // (symbols the standard takes); of its answers only those two count.
    int full = idn2_lookup_u8(text, nullptr, IDN2_NONTRANSITIONAL);
    if (full == IDN2_CONTEXTJ || full == IDN2_BIDI)
        return std::unexpected("invalid international domain name");
    return {};
}

// Labels split at the full stops UTS #46 knows: "." and its ideographic, full-width and half-width forms.
std::vector<std::string> split_labels(const std::string& domain) {
    // Starts with one empty label, so "" gives one empty label and a trailing stop gives an empty
    // last label; each separator, one byte or three, closes the current label.
    std::vector<std::string> labels(1);
    for (std::size_t i = 0; i < domain.size();) {
        std::string_view rest = std::string_view(domain).substr(i);
        if (rest.front() == '.') {
            labels.emplace_back();
            ++i;
        } else if (rest.starts_with("\xE3\x80\x82") || rest.starts_with("\xEF\xBC\x8E") ||
                   rest.starts_with("\xEF\xBD\xA1")) {
            labels.emplace_back();
            i += 3;
        } else {
            labels.back() += domain[i];
            ++i;
        }
    }
    return labels;
}

// Domain to ASCII: all-ASCII labels are lower-cased (an "xn--" one must stand for a valid label); each
// other label goes through UTS #46 non-transitional processing in libidn2, label by label.
std::expected<std::string, std::string> domain_to_ascii(const std::string& domain) {
    std::string result;
    bool first = true;
    // Labels are joined with '.', so the other full-stop forms come out as '.'; for example "a。b"
    // becomes "a.b".
    for (auto& label : split_labels(domain)) {
        if (!first) result += '.';
        first = false;
        bool ascii = true;
        for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            for (char& c : label) c = sys::ascii_lower(c);
            // An all-ASCII label is kept as written once lower-cased; only the "xn--" ones are
            // checked, and other forbidden bytes are caught by host_parse afterwards.
            if (label.starts_with("xn--")) {
                auto checked = check_a_label(label);
                if (!checked) return std::unexpected(checked.error());
            }
            result += label;
            continue;
        }
        // libidn2 reads the label as a C string and judges by IDNA2008: a NUL would cut the label short,
        // so the standard's own character check comes first.
        for (char c : label)
            if (forbidden_domain_code_point(static_cast<unsigned char>(c)))
                return std::unexpected("invalid domain character");
        char* out = nullptr;
        // The converted label is allocated by libidn2 and must be released with idn2_free on every
        // path.
        int rc = idn2_to_ascii_8z(label.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK || !out) {
            if (out) idn2_free(out);
            return std::unexpected("invalid international domain name");
        }
        result += out;
        idn2_free(out);
    }
    // Empty input splits into one empty label and ends here, so an empty special host never
    // reaches the IPv4 or domain branches.
    if (result.empty()) return std::unexpected("invalid international domain name");
    return result;
}

}  // namespace

// Only http, ws, https, wss and ftp have a default; file and every non-special scheme return none.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

// Decodes each valid "%XX" to its byte and copies anything else, stray '%' included, so "%4" and
// "%zz" pass through unchanged; no check is made that the result is valid UTF-8.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound i + 2 < size makes sure both hex digits exist; a '%' in the last two positions
        // is copied as it is.
        if (text[i] == '%' && i + 2 < text.size() &&
            is_hex(static_cast<unsigned char>(text[i + 1])) &&
            is_hex(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(text[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(text[i + 2])));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input) {
    auto parts = split_dots(input);
    // One trailing dot is allowed ("1.2.3.4."), but an empty part anywhere else fails in
    // ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::unexpected("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
    // With k numbers the last may use 5 - k bytes: for two numbers the limit is 2^24, for four it
    // is 256, for one it is 2^32.
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    // Each number before the last fills one byte from the top: 127 in the first place adds 127 <<
    // 24.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

// Takes the text inside the brackets and returns eight 16-bit pieces, failing on any malformed
// form; "1::2" gives {1,0,0,0,0,0,0,2}.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    auto c_at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };
    // A leading colon is valid only as "::", which opens the compressed run at piece 1.
    if (c_at(p) == ':') {
        if (c_at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c_at(p) != kEof) {
        // A ninth piece makes the address too long, whatever follows.
        if (piece_index == 8) return std::nullopt;
        if (c_at(p) == ':') {
            if (compress != -1) return std::nullopt;
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_hex(c_at(p))) {
            value = value * 16 + static_cast<unsigned>(hex_value(c_at(p)));
            ++p;
            ++length;
        }
        // A '.' after hex digits means the digits just read begin an embedded dotted IPv4 tail; p
        // goes back to reread them as decimal.
        if (c_at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            // The dotted tail fills two pieces, so it must start no later than piece 6.
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c_at(p) != kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c_at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!is_digit(c_at(p))) return std::nullopt;
                while (is_digit(c_at(p))) {
                    int number = c_at(p) - '0';
                    // A number that starts with 0 may not take more digits, so "01" fails, and
                    // each number must stay within 255.
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                // Two dotted numbers make one piece: "1.2" becomes 0x0102, and piece_index moves
                // on after the second and the fourth.
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (c_at(p) == ':') {
            ++p;
            if (c_at(p) == kEof) return std::nullopt;
        } else if (c_at(p) != kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // The pieces written after the "::" are moved to the end of the array: for "::1", compress is
    // 1, piece_index is 2, and the 1 moves from index 1 to index 7.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

namespace {

// The host's serialized text with the kind of host it was parsed as.
struct HostResult {
    std::string text;
    HostKind kind;
};

// special tells whether the URL's scheme gets domain processing; for other schemes the host stays
// opaque and is only checked and percent-encoded.
std::expected<HostResult, std::string> host_parse(std::string_view input, bool special) {
    // Text in brackets is always read as IPv6, whatever the scheme; a lone "[" fails the size
    // test.
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::unexpected("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected("invalid IPv6 address");
        return HostResult{serialize_ipv6(*v6), HostKind::Ipv6};
    }
    // Here '%' is allowed and left as written; only C0 controls and bytes above 0x7E are encoded.
    if (!special) {
        for (char c : input)
            if (forbidden_host_code_point(static_cast<unsigned char>(c)))
                return std::unexpected("invalid domain character");
        if (input.empty()) return HostResult{"", HostKind::Empty};
        return HostResult{encode_all(input, in_c0_set), HostKind::Opaque};
    }
    // Escapes are decoded before the domain rules apply, so "%41" and "A" give the same host.
    std::string domain = sys::utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    // Checked after conversion because the ASCII branch of domain_to_ascii only lower-cases; this
    // is where a decoded '/', '%' or control byte fails.
    for (char c : *ascii)
        if (forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected("invalid domain character");
    // Once the last label is numeric, the whole host must be a valid IPv4 address or parsing
    // fails; it never falls back to a domain.
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(v4.error());
        return HostResult{serialize_ipv4(*v4), HostKind::Ipv4};
    }
    return HostResult{*ascii, HostKind::Domain};
}

// Drops the last path segment, except that a file URL whose only segment is a drive such as "C:"
// keeps it, so ".." cannot climb above the drive.
void shorten_path(Url& url) {
    if (url.scheme == "file" && url.path.size() == 1 && normalized_windows_drive_letter(url.path[0]))
        return;
    if (!url.path.empty()) url.path.pop_back();
}

// One state per step of the parser; each case of basic_parse reads the character at p and may
// switch state.
enum class State {
    SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
    RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
    File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
};

// Returns the parsed URL, or an error string at the first invalid part; base is used only for
// relative input and may be null.
std::expected<Url, std::string> basic_parse(std::string_view raw, const Url* base) {
    // Guards the 32-bit size on which the 4 GB message rests, before any copy is made.
    if (raw.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected("URLs more than 4 GB are not supported");
    // Applied before trimming, so trimming and tab removal work on the cleaned bytes.
    std::string cleaned = sys::utf8_lossy(raw);
    // Leading and trailing C0 controls and spaces go, and every tab and newline anywhere.
    std::size_t b = 0, e = cleaned.size();
    while (b < e && static_cast<unsigned char>(cleaned[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(cleaned[e - 1]) <= 0x20) --e;
    std::string input;
    input.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (cleaned[i] != '\t' && cleaned[i] != '\n' && cleaned[i] != '\r') input += cleaned[i];

    // Fields are filled as states finish; buffer collects the current scheme, authority, host,
    // port, path segment or query text.
    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    // at_sign_seen and password_token_seen carry the userinfo split across several '@';
    // inside_brackets keeps an IPv6 ':' from being taken as the port separator.
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(input.size());
    // Out-of-range positions read as kEof, so p may step to -1 or past the end without bounds
    // errors.
    auto at = [&](std::ptrdiff_t i) -> int {
        return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    };
    // remaining(p) is the text after position p, from(p) the text starting at p; both are empty
    // past the end.
    auto remaining = [&](std::ptrdiff_t i) -> std::string_view {
        return (i + 1 < n) ? std::string_view(input).substr(static_cast<std::size_t>(i + 1))
                           : std::string_view{};
    };
    auto from = [&](std::ptrdiff_t i) -> std::string_view {
        return (i < n) ? std::string_view(input).substr(static_cast<std::size_t>(i)) : std::string_view{};
    };

    // A state that sets "--p" has the same character read again by its new state after ++p; "p =
    // -1" restarts from the first character.
    for (std::ptrdiff_t p = 0;; ++p) {
        int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += sys::ascii_lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    state = State::NoScheme;
                    // No letter to start a scheme: the whole input is reread as relative to the
                    // base.
                    --p;
                }
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += sys::ascii_lower(static_cast<char>(c));
                } else if (c == ':') {
                    url.scheme = buffer;
                    buffer.clear();
                    // For special schemes, a base of the same scheme allows relative forms such as
                    // "http:foo"; otherwise slashes and an authority follow.
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special() && base && base->scheme == url.scheme) {
                        state = State::SpecialRelativeOrAuthority;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (!remaining(p).empty() && remaining(p).front() == '/') {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        url.opaque_path = true;
                        url.path.assign(1, std::string());
                        state = State::OpaquePath;
                    }
                } else {
                    buffer.clear();
                    state = State::NoScheme;
                    // The text was no scheme (for example "a b:c"): the buffer is dropped and the
                    // input is reparsed from the start as relative.
                    p = -1;
                }
                break;
            case State::NoScheme:
                // Without a scheme a base is required; a base with an opaque path (such as
                // "mailto:x") accepts only a fragment.
                if (!base) return std::unexpected("relative URL without a base");
                if (base->opaque_path && c != '#')
                    return std::unexpected("relative URL with a cannot-be-a-base base");
                // A fragment-only input against an opaque base keeps the base's path and query and
                // replaces just the fragment.
                if (base->opaque_path && c == '#') {
                    url.scheme = base->scheme;
                    url.opaque_path = true;
                    url.path = base->path;
                    url.query = base->query;
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (base->scheme != "file") {
                    state = State::Relative;
                    --p;
                } else {
                    state = State::File;
                    --p;
                }
                break;
            case State::SpecialRelativeOrAuthority:
                // Two slashes start an authority; anything else, a single slash included, is
                // resolved against the base path.
                if (c == '/' && !remaining(p).empty() && remaining(p).front() == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    state = State::Relative;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Relative:
                // The scheme always comes from the base here; an input starting with '/' (or '\\'
                // when special) keeps only the scheme.
                url.scheme = base->scheme;
                if (c == '/' || (url.special() && c == '\\')) {
                    state = State::RelativeSlash;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.host_kind = base->host_kind;
                    url.port = base->port;
                    url.path = base->path;
                    url.query = base->query;
                    // With "?" the base path stays and the query is replaced; with "#" path and
                    // query both stay.
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        shorten_path(url);
                        state = State::Path;
                        --p;
                    }
                }
                break;
            case State::RelativeSlash:
                // "//" (or a backslash mix for special schemes) starts a new authority; a single
                // slash keeps the base's host and replaces the path.
                if (url.special() && (c == '/' || c == '\\')) {
                    state = State::SpecialAuthorityIgnoreSlashes;
                } else if (c == '/') {
                    state = State::Authority;
                } else {
                    url.username = base->username;
                    url.password = base->password;
                    url.host = base->host;
                    url.host_kind = base->host_kind;
                    url.port = base->port;
                    state = State::Path;
                    --p;
                }
                break;
            case State::SpecialAuthoritySlashes:
                if (c == '/' && !remaining(p).empty() && remaining(p).front() == '/') {
                    state = State::SpecialAuthorityIgnoreSlashes;
                    ++p;
                } else {
                    // Missing slashes are tolerated: the current character is reread as the start
                    // of the authority.
                    state = State::SpecialAuthorityIgnoreSlashes;
                    --p;
                }
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // A second '@' turns the earlier one into "%40" in the userinfo, so "a@b@c"
                    // has user "a%40b" and host "c".
                    if (at_sign_seen) buffer.insert(0, "%40");
                    at_sign_seen = true;
                    for (char ch : buffer) {
                        // Only the first ':' splits user from password; later colons are encoded
                        // in the password.
                        if (ch == ':' && !password_token_seen) {
                            password_token_seen = true;
                            continue;
                        }
                        append_encoded(password_token_seen ? url.password : url.username,
                                       static_cast<unsigned char>(ch), in_userinfo_set);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign_seen && buffer.empty()) return std::unexpected("empty host");
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                // A ':' outside brackets ends the host; an empty host before it fails for every
                // scheme.
                if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return std::unexpected("empty host");
                    auto host = host_parse(buffer, url.special());
                    if (!host) return std::unexpected(host.error());
                    url.host = host->text;
                    url.host_kind = host->kind;
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    // The terminator is reread by PathStart; at the end of input the loop
                    // therefore goes around once more before it can stop.
                    --p;
                    if (url.special() && buffer.empty()) return std::unexpected("empty host");
                    auto host = host_parse(buffer, url.special());
                    if (!host) return std::unexpected(host.error());
                    url.host = host->text;
                    url.host_kind = host->kind;
                    buffer.clear();
                    state = State::PathStart;
                } else {
                    // Brackets are only tracked here; the IPv6 parser judges their contents.
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (!buffer.empty()) {
                        // Leading zeros are stripped but one digit kept, so "080" is read as 80
                        // and "00000000000080" still passes the five-digit check.
                        std::size_t i = 0;
                        while (i + 1 < buffer.size() && buffer[i] == '0') ++i;
                        std::string_view digits = std::string_view(buffer).substr(i);
                        if (digits.size() > 5) return std::unexpected("invalid port number");
                        unsigned long port = std::strtoul(std::string(digits).c_str(), nullptr, 10);
                        if (port > 65535) return std::unexpected("invalid port number");
                        if (default_port(url.scheme) == port) url.port.reset();
                        else url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                    }
                    state = State::PathStart;
                    --p;
                } else {
                    return std::unexpected("invalid port number");
                }
                break;
            case State::File:
                url.scheme = "file";
                // A file URL always has a host, empty unless one is parsed or taken from a file
                // base.
                url.host = std::string();
                url.host_kind = HostKind::Empty;
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else if (base && base->scheme == "file") {
                    url.host = base->host;
                    url.host_kind = base->host_kind;
                    url.path = base->path;
                    url.query = base->query;
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    } else if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    } else if (c != kEof) {
                        url.query.reset();
                        // A path that starts with a drive letter replaces the base path entirely
                        // instead of being resolved beside it.
                        if (!starts_with_windows_drive_letter(from(p))) shorten_path(url);
                        else url.path.clear();
                        state = State::Path;
                        --p;
                    }
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    if (base && base->scheme == "file") {
                        url.host = base->host;
                        url.host_kind = base->host_kind;
                        // A path from the root with a file base keeps the base's drive letter
                        // unless the input names its own.
                        if (!starts_with_windows_drive_letter(from(p)) && !base->path.empty() &&
                            normalized_windows_drive_letter(base->path[0]))
                            url.path.push_back(base->path[0]);
                    }
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (windows_drive_letter(buffer)) {
                        state = State::Path;  // the buffer is the path's first segment
                    } else if (buffer.empty()) {
                        url.host = std::string();
                        url.host_kind = HostKind::Empty;
                        state = State::PathStart;
                    } else {
                        auto host = host_parse(buffer, true);
                        if (!host) return std::unexpected(host.error());
                        // A "localhost" host is stored as an empty host.
                        if (host->text == "localhost") {
                            url.host = std::string();
                            url.host_kind = HostKind::Empty;
                        } else {
                            url.host = host->text;
                            url.host_kind = host->kind;
                        }
                        buffer.clear();
                        state = State::PathStart;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                // Special URLs always get a path; one leading slash (or backslash) is consumed so
                // the first segment starts clean.
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                // Each terminator closes one segment; dot segments are resolved here and never
                // stored.
                if (c == kEof || c == '/' || (url.special() && c == '\\') || c == '?' || c == '#') {
                    bool slash = c == '/' || (url.special() && c == '\\');
                    // "/a/b/.." gives segments "a" and "" (text "/a/"), while "/a/../b" gives "b";
                    // a "." ending the path leaves an empty last segment.
                    if (double_dot(buffer)) {
                        shorten_path(url);
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!single_dot(buffer)) {
                        // In a file URL the first segment "C|" is written as "C:".
                        if (url.scheme == "file" && url.path.empty() && windows_drive_letter(buffer))
                            buffer[1] = ':';
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = std::string();
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    append_encoded(buffer, static_cast<unsigned char>(c), in_path_set);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = std::string();
                    state = State::Fragment;
                } else if (c == ' ') {
                    auto rest = remaining(p);
                    if (!rest.empty() && (rest.front() == '?' || rest.front() == '#')) url.path[0] += "%20";
                    else url.path[0] += ' ';
                } else if (c != kEof) {
                    append_encoded(url.path[0], static_cast<unsigned char>(c), in_c0_set);
                }
                break;
            case State::Query:
                if (c == '#' || c == kEof) {
                    // The query is collected raw and encoded in one pass at its end; special
                    // schemes also encode the apostrophe.
                    if (url.special()) *url.query += encode_all(buffer, in_special_query_set);
                    else *url.query += encode_all(buffer, in_query_set);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = std::string();
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                if (c != kEof) append_encoded(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
                break;
        }
        // The loop stops only at end of input with p not rewound; a state that steps back at the
        // end gets to see the end once more.
        if (c == kEof && p >= n) break;
    }
    return url;
}

}  // namespace

// Parses a host alone; for a special scheme empty input fails as "empty host" here, where
// host_parse would give the IDN message.
std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (special && input.empty()) return std::unexpected("empty host");
    auto host = host_parse(input, special);
    if (!host) return std::unexpected(host.error());
    return host->text;
}

bool Url::special() const { return special_scheme(scheme); }

// The explicit port if one was stored, else the scheme's default; none for file and non-special
// schemes without a port.
std::optional<std::uint16_t> Url::port_or_default() const {
    if (port) return port;
    return default_port(scheme);
}

// An opaque path is its single string; otherwise each segment gets a leading '/', so no segments
// give "" and segments "a" and "" give "/a/".
std::string Url::path_text() const {
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

// Host and port only, with no credentials; a URL without a host gives "" or ":port".
std::string Url::authority() const {
    std::string out = host.value_or("");
    // Appended piece by piece: GCC 12 at -O3 misreads ":" + to_string() as an overlapping copy.
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

// Rebuilds the URL from its fields; the host, user name, password, path, query and fragment are
// written out as stored.
std::string Url::href(bool without_fragment) const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (has_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
        // With no host, a path whose first segment is empty would begin with "//" and be read back
        // as an authority; the "/." prefix keeps it a path.
        out += "/.";
    }
    out += path_text();
    if (query) out += "?" + *query;
    if (fragment && !without_fragment) out += "#" + *fragment;
    return out;
}

// Returns a copy with user name and password cleared and, on request, the fragment removed; the
// original is left as it is.
Url Url::without_credentials(bool drop_fragment) const {
    Url copy = *this;
    copy.username.clear();
    copy.password.clear();
    if (drop_fragment) copy.fragment.reset();
    return copy;
}

// Parses an absolute URL; relative input fails for lack of a base.
std::expected<Url, std::string> parse_url(std::string_view input) { return basic_parse(input, nullptr); }

std::expected<Url, std::string> parse_url(std::string_view input, const Url& base) {
    return basic_parse(input, &base);
}

}  // namespace lv::net
