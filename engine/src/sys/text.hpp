#pragma once
// Text helpers: UTF-8 checks and lossy decoding, Unicode White_Space trimming.
#include <cstdint>
#include <string>
#include <string_view>

namespace lv::sys {

bool is_valid_utf8(std::string_view bytes);

// Each invalid sequence (a maximal ill-formed subpart) becomes U+FFFD; valid text is copied as is.
std::string utf8_lossy(std::string_view bytes);

// The same, in place: text that is already valid is left as it is, with no copy (a large body).
void utf8_lossy_in_place(std::string& bytes);

// The length of the JSON string, quotes included, that write_json gives for utf8_lossy(bytes),
// counted without building either: how large an answer would grow before it is made.
std::uint64_t lossy_json_string_size(std::string_view bytes);

// Removes characters with the Unicode property White_Space from both ends; inner ones stay.
// Invalid UTF-8 is never treated as white space.
std::string_view trim_space(std::string_view text);

}  // namespace lv::sys
