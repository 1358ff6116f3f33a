#include "src/main/system.hpp"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <system_error>

#include "engine/src/sys/wide_text.hpp"

namespace lv::app {

void open_with_system(const std::string& url) {
    // The open action registered for the URL's scheme; no command interpreter in between.
    ShellExecuteW(nullptr, L"open", sys::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

std::optional<std::string> computer_name() {
    // The process's own environment block, read anew at every call. The C run time's copy is made
    // once, at start, through the ANSI code page: a Cyrillic name would reach the header as "?".
    std::wstring name(64, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD got = ::GetEnvironmentVariableW(L"COMPUTERNAME", name.data(), static_cast<DWORD>(name.size()));
        if (got == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();  // set, and empty
        }
        if (got < name.size()) {
            name.resize(got);
            break;
        }
        name.assign(got, L'\0');  // too small: `got` is the size needed, with the terminating zero
    }
    // Lone surrogates are not valid Unicode: refused, as the caller falls back then.
    return sys::narrow_strict(name);
}

}  // namespace lv::app
