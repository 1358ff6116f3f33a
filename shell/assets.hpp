#pragma once
// Serving the embedded page files: the look-up order, decompression and the headers.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/app_config.hpp"

namespace lv::shell {

struct ServedFile {
    std::string key;
    std::string bytes;
    std::string content_type;
    std::string csp;  // empty: no Content-Security-Policy header
};

// The page files are the build's own, compressed from the checkout; the bound still keeps a damaged
// table from taking all memory.
inline constexpr size_t kMaxPageFileSize = size_t(64) << 20;
inline constexpr std::string_view kBrotliTooLarge = "brotli: output too large";

// A whole brotli stream, decoded by the brotli library. Errors begin "brotli: ".
std::expected<std::string, std::string> brotli_decompress(std::span<const unsigned char> data,
                                                          size_t max_output = kMaxPageFileSize);

// The request's path (with or without the leading "/"): the path, then path + ".html", then
// path + "/index.html", then "index.html". Fails only when not even the page itself is there.
std::expected<ServedFile, std::string> serve_page_file(std::span<const config::EmbeddedFile> files,
                                                       std::string_view path, const std::string& csp);

std::string content_type_for(std::string_view key);

// The page path of a request's address on the origin ("https://o/a%20b?q#f" -> "a b"), or nothing
// for an address elsewhere.
std::optional<std::string> page_path_of(std::string_view uri, std::string_view origin_prefix);

}  // namespace lv::shell
