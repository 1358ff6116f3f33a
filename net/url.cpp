#include "net/url.hpp"

#include "net/url_parser.hpp"

namespace lv::net {
namespace {

bool special_scheme(std::string_view s) {
    return s == "ftp" || s == "file" || s == "http" || s == "https" || s == "ws" || s == "wss";
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const { return special_scheme(scheme); }

std::optional<std::uint16_t> Url::port_or_default() const {
    if (port) return port;
    return default_port(scheme);
}

std::string Url::path_text() const {
    if (opaque_path) return path.empty() ? std::string() : path[0];
    std::string out;
    for (const auto& segment : path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string Url::authority() const {
    std::string out = host.value_or("");
    // Appended piece by piece: GCC 12 at -O3 misreads ":" + to_string() as an overlapping copy.
    if (port) {
        out += ':';
        out += std::to_string(*port);
    }
    return out;
}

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
        out += "/.";
    }
    out += path_text();
    if (query) out += "?" + *query;
    if (fragment && !without_fragment) out += "#" + *fragment;
    return out;
}

Url Url::without_credentials(bool drop_fragment) const {
    Url copy = *this;
    copy.username.clear();
    copy.password.clear();
    if (drop_fragment) copy.fragment.reset();
    return copy;
}

std::expected<Url, std::string> parse_url(std::string_view input) { return detail::basic_parse(input, nullptr); }

std::expected<Url, std::string> parse_url(std::string_view input, const Url& base) {
    return detail::basic_parse(input, &base);
}

}  // namespace lv::net
