#include "net/url_parser.hpp"

#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

#include "engine/src/sys/ascii.hpp"
#include "engine/src/sys/text.hpp"
#include "net/url_host.hpp"
#include "net/url_path.hpp"

namespace lv::net::detail {
namespace {

// Leading and trailing C0 controls and spaces go, and every tab and newline anywhere.
std::string clean_input(std::string_view raw) {
    std::string cleaned = sys::utf8_lossy(raw);
    std::size_t b = 0, e = cleaned.size();
    while (b < e && static_cast<unsigned char>(cleaned[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(cleaned[e - 1]) <= 0x20) --e;
    std::string input;
    input.reserve(e - b);
    for (std::size_t i = b; i < e; ++i)
        if (cleaned[i] != '\t' && cleaned[i] != '\n' && cleaned[i] != '\r') input += cleaned[i];
    return input;
}

}  // namespace

std::expected<Url, std::string> basic_parse(std::string_view raw, const Url* base) {
    if (raw.size() > std::numeric_limits<std::uint32_t>::max())
        return std::unexpected("URLs more than 4 GB are not supported");
    return UrlParser(clean_input(raw), base).run();
}

std::expected<Url, std::string> UrlParser::run() {
    for (p = 0;; ++p) {
        int c = at(p);
        if (auto stepped = step(c); !stepped) return std::unexpected(std::move(stepped.error()));
        if (c == kEof && p >= n) break;
    }
    return std::move(url);
}

void UrlParser::take_base_authority() {
    url.username = base->username;
    url.password = base->password;
    url.host = base->host;
    url.host_kind = base->host_kind;
    url.port = base->port;
}

ParseStep UrlParser::host_from_buffer(bool special) {
    auto host = host_parse(buffer, special);
    if (!host) return std::unexpected(host.error());
    url.host = host->text;
    url.host_kind = host->kind;
    buffer.clear();
    return {};
}

ParseStep UrlParser::step(int c) {
    switch (state) {
        case State::SchemeStart: return scheme_start_state(c);
        case State::Scheme: return scheme_state(c);
        case State::NoScheme: return no_scheme_state(c);
        case State::SpecialRelativeOrAuthority: return special_relative_or_authority_state(c);
        case State::PathOrAuthority: return path_or_authority_state(c);
        case State::Relative: return relative_state(c);
        case State::RelativeSlash: return relative_slash_state(c);
        case State::SpecialAuthoritySlashes: return special_authority_slashes_state(c);
        case State::SpecialAuthorityIgnoreSlashes: return special_authority_ignore_slashes_state(c);
        case State::Authority: return authority_state(c);
        case State::Host: return host_state(c);
        case State::Port: return port_state(c);
        case State::File: return file_state(c);
        case State::FileSlash: return file_slash_state(c);
        case State::FileHost: return file_host_state(c);
        case State::PathStart: return path_start_state(c);
        case State::Path: return path_state(c);
        case State::OpaquePath: return opaque_path_state(c);
        case State::Query: return query_state(c);
        case State::Fragment: return fragment_state(c);
    }
    return {};
}

ParseStep UrlParser::scheme_start_state(int c) {
    if (is_alpha(c)) {
        buffer += sys::ascii_lower(static_cast<char>(c));
        state = State::Scheme;
    } else {
        reprocess_in(State::NoScheme);
    }
    return {};
}

ParseStep UrlParser::scheme_state(int c) {
    if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer += sys::ascii_lower(static_cast<char>(c));
    } else if (c == ':') {
        url.scheme = buffer;
        buffer.clear();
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
        p = -1;
    }
    return {};
}

ParseStep UrlParser::no_scheme_state(int c) {
    if (!base) return std::unexpected("relative URL without a base");
    if (base->opaque_path && c != '#')
        return std::unexpected("relative URL with a cannot-be-a-base base");
    if (base->opaque_path && c == '#') {
        url.scheme = base->scheme;
        url.opaque_path = true;
        url.path = base->path;
        url.query = base->query;
        begin_fragment();
    } else if (base->scheme != "file") {
        reprocess_in(State::Relative);
    } else {
        reprocess_in(State::File);
    }
    return {};
}

ParseStep UrlParser::special_relative_or_authority_state(int c) {
    if (c == '/' && !remaining(p).empty() && remaining(p).front() == '/') {
        state = State::SpecialAuthorityIgnoreSlashes;
        ++p;
    } else {
        reprocess_in(State::Relative);
    }
    return {};
}

ParseStep UrlParser::path_or_authority_state(int c) {
    if (c == '/') {
        state = State::Authority;
    } else {
        reprocess_in(State::Path);
    }
    return {};
}

ParseStep UrlParser::relative_state(int c) {
    url.scheme = base->scheme;
    if (c == '/' || (url.special() && c == '\\')) {
        state = State::RelativeSlash;
    } else {
        take_base_authority();
        url.path = base->path;
        url.query = base->query;
        if (c == '?') {
            begin_query();
        } else if (c == '#') {
            begin_fragment();
        } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            reprocess_in(State::Path);
        }
    }
    return {};
}

ParseStep UrlParser::relative_slash_state(int c) {
    if (url.special() && (c == '/' || c == '\\')) {
        state = State::SpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
        state = State::Authority;
    } else {
        take_base_authority();
        reprocess_in(State::Path);
    }
    return {};
}

ParseStep UrlParser::special_authority_slashes_state(int c) {
    if (c == '/' && !remaining(p).empty() && remaining(p).front() == '/') {
        state = State::SpecialAuthorityIgnoreSlashes;
        ++p;
    } else {
        reprocess_in(State::SpecialAuthorityIgnoreSlashes);
    }
    return {};
}

ParseStep UrlParser::special_authority_ignore_slashes_state(int c) {
    if (c != '/' && c != '\\') {
        reprocess_in(State::Authority);
    }
    return {};
}

ParseStep UrlParser::authority_state(int c) {
    if (c == '@') {
        if (at_sign_seen) buffer.insert(0, "%40");
        at_sign_seen = true;
        for (char ch : buffer) {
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
    return {};
}

ParseStep UrlParser::host_state(int c) {
    if (c == ':' && !inside_brackets) {
        if (buffer.empty()) return std::unexpected("empty host");
        if (auto read = host_from_buffer(url.special()); !read) return read;
        state = State::Port;
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
        --p;
        if (url.special() && buffer.empty()) return std::unexpected("empty host");
        if (auto read = host_from_buffer(url.special()); !read) return read;
        state = State::PathStart;
    } else {
        if (c == '[') inside_brackets = true;
        if (c == ']') inside_brackets = false;
        buffer += static_cast<char>(c);
    }
    return {};
}

ParseStep UrlParser::port_state(int c) {
    if (is_digit(c)) {
        buffer += static_cast<char>(c);
    } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
        if (!buffer.empty()) {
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
        reprocess_in(State::PathStart);
    } else {
        return std::unexpected("invalid port number");
    }
    return {};
}

}  // namespace lv::net::detail
