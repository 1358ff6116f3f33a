#pragma once
// Texts and characters as the failure messages show them, written the way a literal is: between
// quotes, with the quote, the backslash and control characters escaped (\0 \t \r \n, any other
// control character as \u{hex}). The panic, manifest and version messages reach the page unchanged.
#include <string>
#include <string_view>

namespace lv::sys {

// Between double quotes; invalid UTF-8 is shown as U+FFFD.
std::string quote_text(std::string_view text);

// Between single quotes.
std::string quote_char(char32_t c);

}  // namespace lv::sys
