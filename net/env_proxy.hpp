#pragma once
// Which proxy a request goes through, from the environment only (never the system's proxy settings).
//
// For an https URL HTTPS_PROXY (else https_proxy), for an http URL HTTP_PROXY (else http_proxy); when
// that is unset, empty or not a usable proxy URL, ALL_PROXY (else all_proxy). A value without "://" is
// taken as an http proxy ("127.0.0.1:3128"). Usable: a URL with a host whose scheme is http, https,
// socks4, socks4a, socks5 or socks5h. Hosts listed in NO_PROXY (else no_proxy) are reached directly;
// while REQUEST_METHOD is set (a CGI environment, where HTTP_PROXY may come from a request header),
// no proxy is used at all.
//
// NO_PROXY entries, comma-separated, blanks around them ignored: "*" (every host), a host name that
// matches itself and its subdomains (a leading "." or "*." changes nothing), an IPv4 or IPv6 address,
// or an address range in CIDR form ("10.0.0.0/8", "fd00::/8").
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "net/url.hpp"

namespace lv::net {

using Environment = std::map<std::string, std::string>;

// A snapshot of this process's environment.
Environment process_environment();

// The proxy to use for target, or none for a direct connection.
std::optional<Url> choose_proxy(const Environment& env, const Url& target);

// The proxy as a transfer hands it to curl: scheme, user information, host and always a port, the
// scheme's own when none was given (http 80, https 443, socks 1080). curl would take 1080 for an
// http proxy without a port, and the serialised URL drops ":80".
std::string proxy_address(const Url& proxy);

// Whether the NO_PROXY list names target's host.
bool no_proxy_matches(std::string_view list, const Url& target);

}  // namespace lv::net
