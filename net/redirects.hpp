#pragma once
// fetch(): transfer() plus redirects by RedirectRules, the proxy chosen from an environment for every
// hop (net/env_proxy.hpp), user information of the URL sent as Basic authorization, and one total time
// limit over all hops. Awaited or blocking, as transfer() is (net/transfer.hpp).
#include <atomic>
#include <expected>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "net/env_proxy.hpp"
#include "net/transfer.hpp"
#include "net/url.hpp"

namespace lv::net {

struct RedirectRules {
    int max = 10;  // redirects followed in one chain; the next one fails with Kind::Redirects
    // 301/302 turn POST into GET, 303 turns every method but HEAD into GET; the body goes with the
    // change, and with it Content-Type, Content-Length, Content-Encoding and Transfer-Encoding.
    // false: method and body stay on every redirect.
    bool rewrite_method = true;
    bool referer = true;  // Referer: the previous URL without credentials and fragment, not https->http
    // On a change of host or port: Authorization, Cookie, Cookie2, Proxy-Authorization and
    // WWW-Authenticate go.
    bool drop_credentials_across_hosts = true;
};

struct FetchRequest {
    std::string method = "GET";
    Url url;  // user information becomes "authorization: Basic ..." (before the caller's headers)
    Headers headers;
    std::optional<std::string> body;
    Environment env;  // the proxy is chosen from it for every hop; an empty map means direct
    Limits limits;    // total counts over the whole chain; the others apply to each hop
    RedirectRules redirects;
    HeadCallback on_head;    // the final response only
    ChunkCallback on_chunk;  // the final response only
    const std::atomic<bool>* cancel = nullptr;
};

// 301, 302, 303, 307 and 308 with a Location that resolves against current; else none.
std::optional<Url> redirect_target(const ResponseHead& head, const Url& current);

// A chain that started on https never follows a redirect to http: it fails as Kind::Send.
asio::awaitable<TransferResult> async_fetch(FetchRequest request, TransferLoop& loop = TransferLoop::shared());

std::expected<Response, Failure> fetch(const FetchRequest& request);

}  // namespace lv::net
