#pragma once
// A whole brotli stream decoded into memory. Invalid, truncated or too large input is an error whose
// text begins "brotli: "; no input makes it read or write out of bounds.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace lv::shell::brotli {

// A stream that would decode to more than this is refused, so that a small hostile stream cannot
// take all memory (a meta-block may say it makes 16 MiB).
inline constexpr size_t kMaxOutput = size_t(64) << 20;

inline constexpr std::string_view kTruncated = "brotli: truncated data";
inline constexpr std::string_view kTooLarge = "brotli: output too large";

std::expected<std::string, std::string> decompress(std::span<const uint8_t> data, size_t max_output = kMaxOutput);

}  // namespace lv::shell::brotli
