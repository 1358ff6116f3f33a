#pragma once
// The one kind of HTTP request the update facility sends: a GET with its own headers, redirects kept
// as GET, the proxy from the environment only, and failures in the facility's own words.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "net/env_proxy.hpp"
#include "net/transfer.hpp"
#include "updater/settings.hpp"

namespace lv::updater {

// Accept (unless the facility's headers hold one), the facility's headers, then its user-agent
// (unless they hold one).
lv::net::Headers request_headers(const std::vector<Header>& facility_headers, std::string_view accept);

// " for url (" + the URL without user name and password + ")".
std::string for_url(const lv::net::Url& url);
std::string for_url(std::string_view serialised);

struct RequestFailure {
    std::string text;
    bool ends_check = false;  // the client could not be built, or the body could not be read
    bool body = false;        // the body could not be read (or was too large)
};

// Awaited: the wait for the update server holds no thread. The callbacks run on the transfer thread.
asio::awaitable<std::expected<lv::net::Response, RequestFailure>> send_update_request(
    lv::net::Url url, lv::net::Headers headers, lv::net::Environment env, UpdateLimits limits, std::uint64_t max_body,
    lv::net::HeadCallback on_head, lv::net::ChunkCallback on_chunk);

}  // namespace lv::updater
