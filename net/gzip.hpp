#pragma once
// gzip (RFC 1952) bodies: one member or several in a row; damaged or cut-short data is a failure, and
// so is output beyond max_size (a small body can inflate to gigabytes).
#include <cstddef>
#include <expected>
#include <limits>
#include <string>
#include <string_view>

namespace lv::net {

std::expected<std::string, std::string> gunzip(std::string_view data,
                                              std::size_t max_size = std::numeric_limits<std::size_t>::max());

}  // namespace lv::net
