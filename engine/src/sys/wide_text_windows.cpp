/*
 * Converts between UTF-8 and UTF-16 through the Windows API, and turns a Windows error code into
 * UTF-8 text. to_wide and to_utf8 call the API twice: first to ask for the output length, then to
 * convert into a buffer of that size. The lossy and strict public functions differ only in the
 * flags they pass, which decide whether bad input is replaced or refused.
 */
#include "engine/src/sys/wide_text.hpp"

#include <windows.h>

#include "engine/src/sys/text.hpp"

namespace lv::sys {
namespace {

std::optional<std::wstring> to_wide(std::string_view text, DWORD flags) {
    // Empty input returns early, because a zero-length conversion would make the size query return
    // 0, which is read as failure.
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
    // With the error flag set, invalid input makes the length query return 0, which becomes
    // nullopt.
    if (n <= 0) return std::nullopt;
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

std::optional<std::string> to_utf8(std::wstring_view text, DWORD flags) {
    if (text.empty()) return std::string();
    const int n = WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    if (n <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

std::wstring widen(std::string_view text) { return to_wide(text, 0).value_or(std::wstring()); }

std::string narrow_lossy(std::wstring_view text) { return to_utf8(text, 0).value_or(std::string()); }

std::optional<std::wstring> widen_strict(std::string_view text) { return to_wide(text, MB_ERR_INVALID_CHARS); }

std::optional<std::string> narrow_strict(std::wstring_view text) { return to_utf8(text, WC_ERR_INVALID_CHARS); }

std::string windows_error_text(std::uint32_t code) {
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // When the system has no message, the text falls back to "error " followed by the number.
    std::string text = n ? narrow_lossy(std::wstring_view(buffer, n)) : std::string("error ") + std::to_string(code);
    if (buffer) LocalFree(buffer);
    // trim_space drops the line break that system messages end with.
    return std::string(trim_space(text)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace lv::sys
