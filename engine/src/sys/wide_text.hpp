#pragma once
// UTF-8 to and from the UTF-16 of the Windows API (Windows build only).
#include <string>
#include <string_view>

namespace lv::engine {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// Lone surrogates become U+FFFD.
std::string narrow_lossy(std::wstring_view text);

}  // namespace lv::engine
