#include "net/url_host.hpp"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/percent.hpp"
#include "engine/src/sys/text.hpp"
#include "net/url_encoding.hpp"

namespace lv::net {
namespace detail {
namespace {

bool forbidden_host_code_point(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<':
        case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default:
            return false;
    }
}
bool forbidden_domain_code_point(unsigned char c) {
    return forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Number forms of one IPv4 part: decimal, "0x" hexadecimal, "0" octal. Values are capped so that
// overflow cannot wrap; anything above 2^32 fails later anyway.
std::optional<std::uint64_t> ipv4_number(std::string_view input) {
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
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;
    }
    return value;
}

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
    return ipv4_number(last).has_value();
}

std::string serialize_ipv4(std::uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // Compress the first longest run of two or more zero pieces.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) { ++i; continue; }
        int j = i;
        while (j < 8 && a[j] == 0) ++j;
        if (j - i > best_len) { best = i; best_len = j - i; }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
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
    constexpr std::uint32_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, max = 0x7FFFFFFF;
    std::vector<std::uint32_t> out;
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
        if (i / length > max - n) return false;
        n += i / length;
        i %= length;
        if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return false;
        out.insert(out.begin() + i, n);
        ++i;
    }
    bool ascii = true;
    for (auto cp : out) ascii = ascii && cp < 0x80;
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
    for (auto& label : split_labels(domain)) {
        if (!first) result += '.';
        first = false;
        bool ascii = true;
        for (char c : label) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            for (char& c : label) c = sys::ascii_lower(c);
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
        int rc = idn2_to_ascii_8z(label.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
        if (rc != IDN2_OK || !out) {
            if (out) idn2_free(out);
            return std::unexpected("invalid international domain name");
        }
        result += out;
        idn2_free(out);
    }
    if (result.empty()) return std::unexpected("invalid international domain name");
    return result;
}

}  // namespace

std::expected<HostResult, std::string> host_parse(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::unexpected("invalid IPv6 address");
        auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
        if (!v6) return std::unexpected("invalid IPv6 address");
        return HostResult{serialize_ipv6(*v6), HostKind::Ipv6};
    }
    if (!special) {
        for (char c : input)
            if (forbidden_host_code_point(static_cast<unsigned char>(c)))
                return std::unexpected("invalid domain character");
        if (input.empty()) return HostResult{"", HostKind::Empty};
        return HostResult{encode_all(input, in_c0_set), HostKind::Opaque};
    }
    std::string domain = sys::utf8_lossy(sys::percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii) return std::unexpected(ascii.error());
    for (char c : *ascii)
        if (forbidden_domain_code_point(static_cast<unsigned char>(c)))
            return std::unexpected("invalid domain character");
    if (ends_in_number(*ascii)) {
        auto v4 = parse_ipv4(*ascii);
        if (!v4) return std::unexpected(v4.error());
        return HostResult{serialize_ipv4(*v4), HostKind::Ipv4};
    }
    return HostResult{*ascii, HostKind::Domain};
}

}  // namespace detail

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view input) {
    auto parts = detail::split_dots(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::unexpected("invalid IPv4 address");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = detail::ipv4_number(part);
        if (!n) return std::unexpected("invalid IPv4 address");
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::unexpected("invalid IPv4 address");
    std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) return std::unexpected("invalid IPv4 address");
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t p = 0;
    auto c_at = [&](std::size_t i) -> int {
        return i < input.size() ? static_cast<unsigned char>(input[i]) : detail::kEof;
    };
    if (c_at(p) == ':') {
        if (c_at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c_at(p) != detail::kEof) {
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
        while (length < 4 && detail::is_hex(c_at(p))) {
            value = value * 16 + static_cast<unsigned>(detail::hex_value(c_at(p)));
            ++p;
            ++length;
        }
        if (c_at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= static_cast<std::size_t>(length);
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (c_at(p) != detail::kEof) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (c_at(p) == '.' && numbers_seen < 4) ++p;
                    else return std::nullopt;
                }
                if (!detail::is_digit(c_at(p))) return std::nullopt;
                while (detail::is_digit(c_at(p))) {
                    int number = c_at(p) - '0';
                    if (ipv4_piece == -1) ipv4_piece = number;
                    else if (ipv4_piece == 0) return std::nullopt;
                    else ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        } else if (c_at(p) == ':') {
            ++p;
            if (c_at(p) == detail::kEof) return std::nullopt;
        } else if (c_at(p) != detail::kEof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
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

std::expected<std::string, std::string> parse_host(std::string_view input, bool special) {
    if (special && input.empty()) return std::unexpected("empty host");
    auto host = detail::host_parse(input, special);
    if (!host) return std::unexpected(host.error());
    return host->text;
}

}  // namespace lv::net
