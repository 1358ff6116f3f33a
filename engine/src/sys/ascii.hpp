#pragma once
// ASCII case folding: header names, URL schemes and hosts, tool answers. Only 'A'..'Z' change; every
// other byte, UTF-8 included, stays as it is, whatever the C locale says. And blank trimming.
#include <string>
#include <string_view>

namespace lv::sys {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view text);

// Equal when folded to lower case.
bool ascii_iequals(std::string_view a, std::string_view b);

// Without the spaces and tabs at either end (HTTP's optional white space, a NO_PROXY entry's padding).
std::string_view trim_blanks(std::string_view text);

}  // namespace lv::sys
