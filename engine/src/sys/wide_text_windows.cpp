#include "engine/src/sys/wide_text.hpp"

#include <windows.h>

namespace lv::sys {
namespace {

std::optional<std::wstring> to_wide(std::string_view text, DWORD flags) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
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

}  // namespace lv::sys
