/*
 * Windows side of the platform calls, each a thin wrapper: the temporary folder from GetTempPath2W
 * when kernel32 exports it, an exclusive temporary file written in bounded chunks, error texts
 * from the system category, UTF-8 environment values, and ShellExecuteW with its failure turned
 * into a system message.
 */
#include "updater/platform.hpp"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "engine/src/sys/text.hpp"
#include "engine/src/sys/wide_text.hpp"

namespace lv::updater::platform {

namespace fs = std::filesystem;

fs::path temp_folder() {
    wchar_t buf[MAX_PATH + 2];
    using GetTempPath2Fn = DWORD(WINAPI*)(DWORD, LPWSTR);
    // Looked up at run time so the program still loads where kernel32 lacks GetTempPath2W; a null
    // result falls back to GetTempPathW.
    auto get2 = reinterpret_cast<GetTempPath2Fn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetTempPath2W")));
    // The returned count excludes the terminator and becomes the string length; the buffer holds
    // one more character than the size passed.
    DWORD n = get2 ? get2(MAX_PATH + 1, buf) : GetTempPathW(MAX_PATH + 1, buf);
    return fs::absolute(fs::path(std::wstring(buf, n)));
}

std::error_code write_new_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {static_cast<int>(GetLastError()), std::system_category()};
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a DWORD length, so each call writes at most 1 GiB: a 3 GiB package takes
        // at least three calls.
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr) || written == 0) {
            std::error_code ec{static_cast<int>(GetLastError()), std::system_category()};
            CloseHandle(h);
            DeleteFileW(path.c_str());
            return ec;
        }
        done += written;
    }
    CloseHandle(h);
    return {};
}

std::string system_error_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::optional<std::string> environment_text(const char* name) {
    std::wstring wname = lv::sys::widen(name);
    // Asked with no buffer, the call returns the size needed including the terminator; the second
    // call returns the length without it, which the resize then keeps.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return std::nullopt;
    std::wstring value(n, L'\0');
    n = GetEnvironmentVariableW(wname.c_str(), value.data(), n);
    value.resize(n);
    std::string text = lv::sys::narrow_lossy(value);
    if (!lv::sys::is_valid_utf8(text)) return std::nullopt;
    return text;
}

std::expected<void, std::string> shell_execute_open(const std::string& program, const std::string& parameters) {
    std::wstring file = lv::sys::widen(program), params = lv::sys::widen(parameters);
    // Cleared first so that a last error left by an earlier call is not taken for this start's
    // reason.
    SetLastError(0);
    auto started = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", file.c_str(), params.c_str(), nullptr, SW_SHOW));
    if (started > 32) return {};
    // The last error tells more (ERROR_CANCELLED for a declined elevation) than the returned code,
    // whose small values are system error codes too; 0 is SE_ERR_OOM's "out of memory".
    DWORD reason = GetLastError();
    if (reason == 0) reason = started == 0 ? ERROR_NOT_ENOUGH_MEMORY : static_cast<DWORD>(started);
    return std::unexpected(system_error_text({static_cast<int>(reason), std::system_category()}));
}


}  // namespace lv::updater::platform
