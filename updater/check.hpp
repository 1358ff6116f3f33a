#pragma once
// The update check: the manifest request over the facility's endpoints, then the version choice.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "updater/error.hpp"
#include "updater/manifest.hpp"
#include "updater/settings.hpp"

namespace lv::updater {

// The running version as it goes into "{{current_version}}": control bytes, 0x7F, bytes from 0x80 on
// and "+" percent-encoded.
std::string encode_version_for_url(std::string_view version_text);

// The endpoint's serialised URL with its placeholders filled in (both spellings of each).
std::string fill_endpoint_placeholders(std::string url, const UpdateFacility& facility);

// Asks the endpoints in order. A newer release for this platform, nothing offered (an empty
// optional), or the failure text. Awaited: the wait for the server holds no thread.
asio::awaitable<std::expected<std::optional<AvailableUpdate>, UpdateError>> check_for_update(UpdateFacility facility);

}  // namespace lv::updater
