#pragma once
// UTF-8 to and from the UTF-16 of the Windows API (Windows build only).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lv::sys {

// Invalid UTF-8 becomes U+FFFD.
std::wstring widen(std::string_view text);
// Lone surrogates become U+FFFD.
std::string narrow_lossy(std::wstring_view text);

// The same, but text that is not valid Unicode is refused (nothing) instead of repaired: for callers
// that must not act on a name other than the one they were given.
std::optional<std::wstring> widen_strict(std::string_view text);
std::optional<std::string> narrow_strict(std::wstring_view text);

// The system's message for a Windows error code, with its number: "Access is denied. (os error 5)".
std::string windows_error_text(std::uint32_t code);

}  // namespace lv::sys
