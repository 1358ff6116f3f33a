/*
 * Downloads the package named by an AvailableUpdate and returns its bytes only when its signature
 * verifies. A PackageReceiver, built from the release's signature and the configured public key,
 * collects the body. The head callback reserves the announced size, and the chunk callback reports
 * progress before appending each chunk. Once the request is over, finish gives the verdict. Both
 * callbacks hold a raw pointer to that local receiver, which stays alive because the request is
 * awaited inside this same frame. A failing status is worded with its standard reason phrase.
 */
#include "updater/download.hpp"

#include <fmt/format.h>

#include "updater/package_receiver.hpp"
#include "updater/request.hpp"

namespace lv::updater {

// Words a failed download's status, as in "404 Not Found". Codes outside the table, such as 306 or
// 509, get the fallback text.
std::string_view status_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "<unknown status code>";
    }
}

namespace {

// Only a success is read. Its announced length, within the bound, is reserved at once: growing by
// doubling would copy the package several times over and hold up to twice its size at the peak.
lv::net::HeadCallback package_head(PackageReceiver* package, std::uint64_t max) {
    return [package, max](const lv::net::ResponseHead& head) {
        if (head.status < 200 || head.status > 299) return lv::net::HeadAction::Skip;
        // An announced length above the bound reserves nothing, and an absent one leaves the
        // receiver to grow as chunks arrive.
        if (head.content_length && *head.content_length <= max)
            package->reserve(static_cast<std::size_t>(*head.content_length));
        return lv::net::HeadAction::Read;
    };
}

lv::net::ChunkCallback package_chunks(PackageReceiver* package, ProgressCallback progress) {
    return [package, progress = std::move(progress)](std::string_view chunk, std::optional<std::uint64_t> announced) {
        // An empty progress callback is allowed and is skipped.
        if (progress) progress(chunk.size(), announced);
        package->append({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()});
    };
}

}  // namespace

asio::awaitable<std::expected<std::vector<std::uint8_t>, UpdateError>> download_package(AvailableUpdate update,
                                                                                        ProgressCallback progress) {
    auto url = lv::net::parse_url(update.download_url);
    // The parse error itself is dropped, so every unparsable download URL gives the same builder
    // error text.
    if (!url) co_return std::unexpected(UpdateError{std::string(lv::net::kBuilderError)});
    const UpdateFacility& facility = update.facility;
    // Its signature's failures, those of the two texts included, are answered only after the whole body.
    PackageReceiver package(update.signature, facility.settings.pubkey);
    auto reply = co_await send_update_request(
        *url, request_headers(facility.headers, "application/octet-stream"), lv::net::process_environment(),
        facility.limits, facility.limits.max_package_bytes, package_head(&package, facility.limits.max_package_bytes),
        package_chunks(&package, std::move(progress)));
    if (!reply) {
        // A failure while the body was arriving gets one fixed text; any other failure keeps the
        // text it came with.
        if (reply.error().body) co_return std::unexpected(UpdateError{"error decoding response body"});
        co_return std::unexpected(UpdateError{reply.error().text});
    }
    const int status = reply->head.status;
    // A skipped body leaves the receiver empty, so this status test must come before finish. For
    // 503 the text reads "`Download request failed with status: 503 Service Unavailable`",
    // backticks included.
    if (status < 200 || status > 299)
        co_return std::unexpected(UpdateError{
            fmt::format("`Download request failed with status: {} {}`", status, status_reason(status))});
    // The receiver's verdict is returned as it stands: either the held bytes or its failure.
    co_return package.finish();
}

}  // namespace lv::updater
