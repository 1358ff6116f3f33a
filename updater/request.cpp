/*
 * Builds the facility's request headers, wraps one GET into a net fetch request with its limits
 * and redirect rules, and after the awaited transfer turns each net failure kind into a
 * RequestFailure text and flags.
 */
#include "updater/request.hpp"

#include "net/redirects.hpp"

namespace lv::updater {

lv::net::Headers request_headers(const std::vector<Header>& facility_headers, std::string_view accept) {
    lv::net::Headers out;
    bool has_accept = false, has_agent = false;
    for (const auto& [name, value] : facility_headers) {
        // Each facility header is tested on its own through has_header, so a facility Accept or
        // User-Agent, however has_header matches names, keeps the default out.
        const lv::net::Headers one{{name, value}};
        has_accept = has_accept || lv::net::has_header(one, "accept");
        has_agent = has_agent || lv::net::has_header(one, "user-agent");
    }
    if (!has_accept) out.push_back({"accept", std::string(accept)});
    for (const auto& [name, value] : facility_headers) out.push_back({name, value});
    if (!has_agent) out.push_back({"user-agent", std::string(kUpdaterUserAgent)});
    return out;
}

// Credentials are removed before the URL is put into any failure text.
std::string for_url(const lv::net::Url& url) { return for_url(url.without_credentials().href()); }
std::string for_url(std::string_view serialised) { return " for url (" + std::string(serialised) + ")"; }

namespace {

lv::net::FetchRequest update_fetch(lv::net::Url url, lv::net::Headers headers, lv::net::Environment env,
                                   const UpdateLimits& limits, std::uint64_t max_body, lv::net::HeadCallback on_head,
                                   lv::net::ChunkCallback on_chunk) {
    lv::net::FetchRequest req;
    req.method = "GET";
    req.url = std::move(url);
    req.headers = std::move(headers);
    req.env = std::move(env);
    // Only connect and stall times are set; a transfer that keeps trickling bytes has no overall
    // deadline here.
    req.limits.connect = limits.connect_timeout;
    req.limits.stall = limits.stall_timeout;
    req.limits.max_body = max_body;
    // Every hop stays a GET, and nothing beyond the facility's own headers goes out.
    req.redirects.max = 10;
    req.redirects.rewrite_method = false;
    req.redirects.referer = false;
    req.on_head = std::move(on_head);
    req.on_chunk = std::move(on_chunk);
    return req;
}

std::expected<lv::net::Response, RequestFailure> read_failure(lv::net::TransferResult reply) {
    if (reply) return std::move(*reply);
    const auto& f = reply.error();
    using Kind = lv::net::Failure::Kind;
    switch (f.kind) {
        // Setup failures carry no URL and end the check; invalid URLs name the URL but leave
        // ends_check false.
        case Kind::Setup: return std::unexpected(RequestFailure{std::string(lv::net::kBuilderError), true});
        case Kind::Invalid:
            return std::unexpected(RequestFailure{std::string(lv::net::kBuilderError) + for_url(f.url), false});
        case Kind::Redirects:
            return std::unexpected(RequestFailure{"error following redirect" + for_url(f.url), false});
        // A body cut short and one over max_body read alike: both flags set, same text.
        case Kind::Body:
        case Kind::TooLarge:
            return std::unexpected(RequestFailure{"error decoding response body" + for_url(f.url), true, true});
        // These two fall through to the send failure below, which keeps ends_check false.
        case Kind::Send:
        case Kind::Cancelled: break;
    }
    return std::unexpected(RequestFailure{"error sending request" + for_url(f.url), false});
}

}  // namespace

asio::awaitable<std::expected<lv::net::Response, RequestFailure>> send_update_request(
    lv::net::Url url, lv::net::Headers headers, lv::net::Environment env, UpdateLimits limits, std::uint64_t max_body,
    lv::net::HeadCallback on_head, lv::net::ChunkCallback on_chunk) {
    // The coroutine suspends here for the whole transfer; on_head and on_chunk are called during
    // it.
    auto reply = co_await lv::net::async_fetch(update_fetch(std::move(url), std::move(headers), std::move(env), limits,
                                                            max_body, std::move(on_head), std::move(on_chunk)));
    co_return read_failure(std::move(reply));
}

}  // namespace lv::updater
