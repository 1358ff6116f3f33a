#pragma once
// Base64 of the standard alphabet, and the two readers the program needs: the strict one for signed
// data and the lenient one for what subscription servers send.
#include <optional>
#include <string>
#include <string_view>

namespace lv::sys {

// A character's value in the standard alphabet, -1 for any other (the padding "=" included).
int base64_sextet(char c);

// The standard alphabet with "=" padding, one line.
std::string base64_encode(std::string_view bytes);

// The strict form: whole groups of four, the standard alphabet, one or two "=" only at the end,
// zero bits left over, nothing else (no white space). Anything else: no result.
std::optional<std::string> base64_decode_strict(std::string_view text);

// Base64 of either alphabet (standard or URL-safe), mixed freely; white space and "=" anywhere are
// skipped, the padding is neither needed nor checked, leftover bits are dropped. Any other byte: no
// result.
std::optional<std::string> base64_decode_lenient(std::string_view text);

}  // namespace lv::sys
