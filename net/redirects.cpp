// fetch(): one exchange after another along a chain of redirects, by RedirectRules, under one time
// limit and with the proxy chosen anew for every hop.
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <utility>

#include "net/redirects.hpp"

namespace lv::net {

// A Location that does not parse against current yields none, so async_fetch returns that 3xx as
// the final response. Statuses such as 300 and 304 never redirect.
std::optional<Url> redirect_target(const ResponseHead& head, const Url& current) {
    int s = head.status;
    if (s != 301 && s != 302 && s != 303 && s != 307 && s != 308) return std::nullopt;
    auto location = find_header(head.headers, "location");
    if (!location) return std::nullopt;
    auto target = parse_url(*location, current);
    if (!target) return std::nullopt;
    return *target;
}

namespace {

using Clock = std::chrono::steady_clock;

// The state of one redirect chain between its hops.
struct Chain {
    // Set when start_chain builds the chain, so the total limit covers every hop from the first
    // one.
    Clock::time_point start = Clock::now();
    std::string method;
    Url url;
    std::optional<std::string> body;
    Headers headers;
    bool secure = false;  // started on https
};

Chain start_chain(const FetchRequest& request) {
    Chain chain;
    chain.method = request.method;
    chain.url = request.url;
    chain.body = request.body;
    // The URL's user information becomes the first header, ahead of the caller's headers. The URL
    // is stripped afterwards, and https is judged on the stripped URL.
    if (chain.url.has_credentials()) chain.headers.push_back({"authorization", basic_authorization(chain.url)});
    chain.headers.insert(chain.headers.end(), request.headers.begin(), request.headers.end());
    chain.url = chain.url.without_credentials();
    chain.secure = chain.url.scheme == "https";
    return chain;
}

TransferRequest make_hop(const FetchRequest& request, const Chain& chain, std::optional<Url>* next) {
    TransferRequest hop;
    hop.method = chain.method;
    hop.url = chain.url;
    hop.headers = chain.headers;
    hop.body = chain.body;
    hop.proxy = choose_proxy(request.env, chain.url);
    hop.limits = request.limits;
    // The hop gets what is left of the total: with 30 s in all and 12 s spent on earlier hops it
    // gets 18 s, and never less than zero.
    if (request.limits.total) {
        auto left = *request.limits.total -
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - chain.start);
        hop.limits.total = std::max(left, std::chrono::milliseconds(0));
    }
    hop.cancel = request.cancel;
    hop.on_chunk = request.on_chunk;
    // next points into async_fetch's frame, which lives across the awaited transfer. A redirect
    // head is skipped and reported through next; only other heads reach the caller's callback.
    hop.on_head = [next, current = chain.url, user = request.on_head](const ResponseHead& head) {
        *next = redirect_target(head, current);
        if (*next) return HeadAction::Skip;
        return user ? user(head) : HeadAction::Read;
    };
    return hop;
}

// Moves the chain on to the redirect's target, or says why it may not go there.
std::optional<Failure> follow(const FetchRequest& request, Chain& chain, const Url& next, const Response& response,
                              int redirects) {
    // redirects counts the redirects already followed: with max 10 the eleventh fails, and with
    // max 0 the first one fails.
    if (redirects >= request.redirects.max)
        return Failure{Failure::Kind::Redirects, next.without_credentials(true).href(), "too many redirects", false,
                       response.head};
    if (next.scheme != "http" && next.scheme != "https")
        return Failure{Failure::Kind::Invalid, next.without_credentials(true).href(),
                       "redirect to an unsupported scheme", false, response.head};
    // Headers meant for a TLS peer (a device's identity, credentials) must not go out in the clear.
    if (chain.secure && next.scheme == "http")
        return Failure{Failure::Kind::Send, next.without_credentials(true).href(), "redirect from https to http",
                       false, response.head};
    int status = response.head.status;
    if (request.redirects.rewrite_method) {
        // POST on 301 or 302, and any method but HEAD on 303, become GET. A HEAD on 303 keeps its
        // method yet still loses its body and content headers, while 307 and 308 keep everything.
        bool to_get = ((status == 301 || status == 302) && chain.method == "POST") ||
                      (status == 303 && chain.method != "HEAD");
        if (to_get) chain.method = "GET";
        if (to_get || status == 303) {
            chain.body.reset();
            for (const char* name : {"content-type", "content-length", "content-encoding", "transfer-encoding"})
                remove_header(chain.headers, name);
        }
    }
    Url target = next.without_credentials();
    // Host and port are compared with the URL being left, which is why chain.url is replaced only
    // after this step and the referer step.
    if (request.redirects.drop_credentials_across_hosts &&
        (target.host != chain.url.host || target.port_or_default() != chain.url.port_or_default())) {
        for (const char* name : {"authorization", "cookie", "cookie2", "proxy-authorization", "www-authenticate"})
            remove_header(chain.headers, name);
    }
    if (request.redirects.referer) {
        remove_header(chain.headers, "referer");
        // A chain that began on http may reach https and then go back to http; that last hop gets
        // no referer.
        if (!(chain.url.scheme == "https" && target.scheme == "http"))
            chain.headers.push_back({"referer", chain.url.without_credentials(true).href()});
    }
    chain.url = std::move(target);
    return std::nullopt;
}

}  // namespace

asio::awaitable<TransferResult> async_fetch(FetchRequest request, TransferLoop& loop) {
    Chain chain = start_chain(request);
    for (int redirects = 0;; ++redirects) {
        std::optional<Url> next;
        auto result = co_await async_transfer(make_hop(request, chain, &next), loop);
        // A failure ends the chain even when a redirect head was seen; a success without a
        // redirect ends it too.
        if (!result || !next) co_return result;
        if (auto refused = follow(request, chain, *next, *result, redirects)) co_return std::unexpected(std::move(*refused));
    }
}

std::expected<Response, Failure> fetch(const FetchRequest& request) {
    asio::io_context io;
    // A private io_context runs on the calling thread until the coroutine, using the shared
    // transfer loop, finishes. get() then yields its result or rethrows.
    auto future = asio::co_spawn(io, async_fetch(request), asio::use_future);
    io.run();
    return future.get();
}

}  // namespace lv::net
