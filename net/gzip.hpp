#pragma once
// gzip (RFC 1952) bodies: one member or several in a row; damaged or cut-short data is a failure.
#include <expected>
#include <string>
#include <string_view>

namespace lv::net {

std::expected<std::string, std::string> gunzip(std::string_view data);

}  // namespace lv::net
