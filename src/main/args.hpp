#pragma once
// Reading a command's arguments from the page's JSON object, by the shell's rules: each key must be
// present with the right JSON type, else the call fails with the shell's text naming the command and
// the argument. Keys that a command does not take are never looked at.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace lv::app {

// A JSON string.
std::expected<std::string, std::string> text_argument(std::string_view command, const nlohmann::json& args,
                                                      std::string_view key);

// A JSON number written as a whole number of 0 or more (no sign, fraction or exponent) that fits
// 64 bits unsigned.
std::expected<std::uint64_t, std::string> index_argument(std::string_view command, const nlohmann::json& args,
                                                         std::string_view key);

// JSON true or false.
std::expected<bool, std::string> bool_argument(std::string_view command, const nlohmann::json& args,
                                               std::string_view key);

}  // namespace lv::app
