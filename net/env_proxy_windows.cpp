#include "net/env_proxy.hpp"

#include <windows.h>

#include <string_view>

#include "engine/src/sys/wide_text.hpp"

namespace lv::net {

Environment process_environment() {
    Environment env;
    wchar_t* block = ::GetEnvironmentStringsW();
    if (block == nullptr) return env;
    // "NAME=value\0NAME=value\0\0"; entries such as "=C:=C:\\" (a drive's folder) have no name.
    for (const wchar_t* e = block; *e != L'\0';) {
        std::wstring_view entry(e);
        e += entry.size() + 1;
        auto eq = entry.find(L'=');
        if (eq == std::wstring_view::npos || eq == 0) continue;
        env.emplace(lv::sys::narrow_lossy(entry.substr(0, eq)), lv::sys::narrow_lossy(entry.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
    return env;
}

}  // namespace lv::net
