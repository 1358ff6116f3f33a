/*
 * Windows side of the private files. create_private_dirs leaves creation to std::filesystem.
 * write_private_file writes a temporary beside the target in chunks, closes it, moves it over the
 * target, and deletes the temporary on any failure.
 */
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "engine/src/sys/private_files.hpp"
#include "engine/src/sys/wide_text.hpp"

namespace lv::sys {

// The roaming application-data folder is the user's own: what is made inside it inherits that.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
    std::error_code ec;
    // The error_code overload does not throw. An existing folder is no error, but an existing file
    // in the way is.
    std::filesystem::create_directories(dir, ec);
    if (ec) return std::unexpected(ec.message());
    return {};
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text) {
    auto temp = path;
    temp += L".tmp." + std::to_wstring(GetCurrentProcessId());
    // Share mode 0 keeps other openers out while the file is written. CREATE_ALWAYS truncates a
    // leftover of the same name.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(windows_error_text(GetLastError()));
    bool written = true;
    DWORD error = 0;
    std::size_t done = 0;
    while (done < text.size()) {
        DWORD wrote = 0;
        // WriteFile takes a DWORD length, so each call is capped at 1 MiB: a 3.5 MiB text goes as
        // 1, 1, 1 and 0.5 MiB, and a short write resumes from done.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 1u << 20));
        if (!WriteFile(h, text.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            error = GetLastError();
            written = false;
            break;
        }
        done += wrote;
    }
    // The handle is always closed. A close failure counts only when the writes succeeded, so the
    // first error is the one reported.
    if (!CloseHandle(h) && written) {
        error = GetLastError();
        written = false;
    }
    if (written && !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        written = false;
    }
    if (!written) {
        DeleteFileW(temp.c_str());
        // An error of 0 (a write that took nothing without setting one) becomes ERROR_WRITE_FAULT.
        return std::unexpected(windows_error_text(error ? error : ERROR_WRITE_FAULT));
    }
    return {};
}

}  // namespace lv::sys
