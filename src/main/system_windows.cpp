#include "src/main/system.hpp"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <system_error>

namespace lv::app {
namespace {

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace

void open_with_system(const std::string& url) {
    // The open action registered for the URL's scheme; no command interpreter in between.
    ShellExecuteW(nullptr, L"open", wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::optional<std::string> computer_name() {
    const wchar_t* name = _wgetenv(L"COMPUTERNAME");
    if (!name) return std::nullopt;
    const int length = static_cast<int>(wcslen(name));
    if (length == 0) return std::string();
    // Lone surrogates are not valid Unicode: refused, as the caller falls back then.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::nullopt;
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, name, length, out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace lv::app
