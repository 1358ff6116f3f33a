#pragma once
// The package download: one GET of the release's URL, every chunk reported before it is kept, the
// whole package held in memory and accepted only when its minisign signature verifies.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "updater/error.hpp"
#include "updater/manifest.hpp"

namespace lv::updater {

// Called once per received chunk, in order, before the chunk is kept: its length and the length the
// response announced (none when it announced none that reads as a number).
using ProgressCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> announced)>;

// HTTP's standard reason phrase, or "<unknown status code>".
std::string_view status_reason(int status);

// Awaited: the wait for each chunk holds no thread. The progress callback runs on the transfer thread,
// one call at a time, in chunk order.
asio::awaitable<std::expected<std::vector<std::uint8_t>, UpdateError>> download_package(AvailableUpdate update,
                                                                                        ProgressCallback progress);

}  // namespace lv::updater
