/*
 * Looks for an update by asking each configured endpoint in turn for a release manifest. Each
 * endpoint has its placeholders filled in before it is parsed as a URL. The reply is capped at the
 * manifest byte limit, decoded as JSON, read as a manifest and handed to finish_check. Some
 * failures end the check at once; others are remembered while the next endpoint is tried.
 */
#include "updater/check.hpp"

#include <fmt/format.h>

#include "engine/src/sys/json.hpp"
#include "net/transfer.hpp"
#include "updater/request.hpp"

namespace lv::updater {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that itself contains the placeholder
    // is not expanded again within the same pass.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

}  // namespace

std::string encode_version_for_url(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        // The byte is written as uppercase hex, so "1.2.0+7" becomes "1.2.0%2B7"; every other
        // printable ASCII byte is kept as it is.
        if (c < 0x20 || c >= 0x7F || c == '+') out += fmt::format("%{:02X}", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string fill_endpoint_placeholders(std::string url, const UpdateFacility& facility) {
    const std::string version = encode_version_for_url(sys::write_version_text(facility.program.running_version));
    const std::string kind(installer_kind_text(facility.program.installer_kind));
    // The percent-encoded spellings are replaced first, since a serialised URL may carry the
    // braces encoded or literal. Only the version is encoded; target, arch and kind go in
    // unchanged.
    const std::pair<std::string_view, std::string_view> passes[] = {
        {"%7B%7Bcurrent_version%7D%7D", version}, {"%7B%7Btarget%7D%7D", facility.target},
        {"%7B%7Barch%7D%7D", facility.arch},      {"%7B%7Bbundle_type%7D%7D", kind},
        {"{{current_version}}", version},         {"{{target}}", facility.target},
        {"{{arch}}", facility.arch},              {"{{bundle_type}}", kind},
    };
    for (const auto& [from, to] : passes) replace_all(url, from, to);
    return url;
}

namespace {

// 204 means nothing offered, and any other answer but a success is passed over: neither body is read.
lv::net::HeadAction manifest_head(const lv::net::ResponseHead& head) {
    return head.status >= 200 && head.status <= 299 && head.status != 204 ? lv::net::HeadAction::Read
                                                                            : lv::net::HeadAction::Skip;
}

}  // namespace

asio::awaitable<std::expected<std::optional<AvailableUpdate>, UpdateError>> check_for_update(UpdateFacility facility) {
    const auto headers = request_headers(facility.headers, "application/json");
    const auto env = lv::net::process_environment();
    std::optional<UpdateError> remembered;
    for (const auto& endpoint : facility.settings.endpoints) {
        auto url = lv::net::parse_url(fill_endpoint_placeholders(endpoint, facility));
        // A URL that does not parse ends the whole check, and later endpoints are not tried.
        if (!url) co_return std::unexpected(UpdateError{url.error()});

        auto reply = co_await send_update_request(*url, headers, env, facility.limits,
                                                  facility.limits.max_manifest_bytes, manifest_head, nullptr);
        if (!reply) {
            // Without ends_check the error is only kept, and a later remembered failure replaces
            // it.
            if (reply.error().ends_check) co_return std::unexpected(UpdateError{reply.error().text});
            remembered = UpdateError{reply.error().text};
            continue;
        }
        if (reply->head.status == 204) co_return std::optional<AvailableUpdate>();
        // A skipped reply still carries its head, so 204 and the success range are tested again
        // here. Any other status moves on without recording an error.
        if (reply->head.status < 200 || reply->head.status > 299) continue;

        auto value = lv::sys::parse_json(reply->body);
        // Undecodable JSON ends the check, while a well-formed but unreadable manifest only moves
        // on to the next endpoint.
        if (!value)
            co_return std::unexpected(UpdateError{"error decoding response body" + for_url(reply->url)});
        auto manifest = read_update_manifest(*value);
        if (!manifest) {
            remembered = manifest.error();
            continue;
        }
        co_return finish_check(*manifest, *value, facility);
    }
    if (remembered) co_return std::unexpected(*remembered);
    // Reached with nothing remembered when every endpoint answered outside the success range, or
    // when there are no endpoints.
    co_return std::unexpected(UpdateError{"Could not fetch a valid release JSON from the remote"});
}

}  // namespace lv::updater
