/*
 * Reads the process's wide environment block into an Environment map, converting each name and
 * value to UTF-8 and skipping entries that have no name.
 */
#include "net/proxy.hpp"

#include <windows.h>

#include <string_view>

namespace lv::net {
namespace {

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    // The first call measures and the second writes; a failed measure gives an empty string.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

}  // namespace

Environment process_environment() {
    Environment env;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return env;
    // "NAME=value\0NAME=value\0\0"; entries such as "=C:=C:\\" (a drive's folder) have no name.
    for (const wchar_t* e = block; *e != L'\0';) {
        std::wstring_view entry(e);
        // The pointer is advanced before any skip, so a nameless entry cannot stall the loop.
        e += entry.size() + 1;
        auto eq = entry.find(L'=');
        if (eq == std::wstring_view::npos || eq == 0) continue;
        env.emplace(utf8(entry.substr(0, eq)), utf8(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return env;
}

}  // namespace lv::net
