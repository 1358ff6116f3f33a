#pragma once
// The URL parser: a state machine over the input's code points, one step function a state.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "net/url.hpp"
#include "net/url_encoding.hpp"

namespace lv::net::detail {

// A state's step over one code point: on, or the failure that ends the parse.
using ParseStep = std::expected<void, std::string>;

// One run of the state machine over a cleaned input. Each step reads the code point at p; it may set
// p back to read that code point again in the next state, or on past what it has read ahead.
struct UrlParser {
    enum class State {
        SchemeStart, Scheme, NoScheme, SpecialRelativeOrAuthority, PathOrAuthority, Relative,
        RelativeSlash, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, Authority, Host, Port,
        File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment
    };

    UrlParser(std::string text, const Url* base_url)
        : input(std::move(text)), n(static_cast<std::ptrdiff_t>(input.size())), base(base_url) {}

    const std::string input;
    const std::ptrdiff_t n;
    const Url* base;
    Url url;
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::ptrdiff_t p = 0;

    int at(std::ptrdiff_t i) const {
        return (i >= 0 && i < n) ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
    }
    std::string_view remaining(std::ptrdiff_t i) const {
        return (i + 1 < n) ? std::string_view(input).substr(static_cast<std::size_t>(i + 1))
                           : std::string_view{};
    }
    std::string_view from(std::ptrdiff_t i) const {
        return (i < n) ? std::string_view(input).substr(static_cast<std::size_t>(i)) : std::string_view{};
    }

    // The code point at p is read again, by the next state.
    void reprocess_in(State next) {
        state = next;
        --p;
    }
    // A query or fragment begins: empty, no longer absent.
    void begin_query() {
        url.query = std::string();
        state = State::Query;
    }
    void begin_fragment() {
        url.fragment = std::string();
        state = State::Fragment;
    }
    // The buffer parsed as the URL's host (special: a special scheme's), and emptied.
    ParseStep host_from_buffer(bool special);
    // The base's user information, host and port, for a reference without an authority of its own.
    void take_base_authority();

    std::expected<Url, std::string> run();
    ParseStep step(int c);

    // Scheme, relative reference and authority: url_parser.cpp.
    ParseStep scheme_start_state(int c);
    ParseStep scheme_state(int c);
    ParseStep no_scheme_state(int c);
    ParseStep special_relative_or_authority_state(int c);
    ParseStep path_or_authority_state(int c);
    ParseStep relative_state(int c);
    ParseStep relative_slash_state(int c);
    ParseStep special_authority_slashes_state(int c);
    ParseStep special_authority_ignore_slashes_state(int c);
    ParseStep authority_state(int c);
    ParseStep host_state(int c);
    ParseStep port_state(int c);

    // file: hosts, path, query and fragment: url_parser_path.cpp.
    ParseStep file_state(int c);
    ParseStep file_slash_state(int c);
    ParseStep file_host_state(int c);
    ParseStep path_start_state(int c);
    ParseStep path_state(int c);
    ParseStep opaque_path_state(int c);
    ParseStep query_state(int c);
    ParseStep fragment_state(int c);
};

// raw as an absolute URL, or as a reference against base when there is one.
std::expected<Url, std::string> basic_parse(std::string_view raw, const Url* base);

}  // namespace lv::net::detail
