// The platform part of the stand-ins' state on Windows: the folder, the file lock, the process.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "winsim/state.hpp"

namespace lv::winsim {
namespace fs = std::filesystem;
namespace {

std::wstring environment(const wchar_t* name) {
    const DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::wstring value(n, L'\0');
    value.resize(GetEnvironmentVariableW(name, value.data(), n));
    return value;
}

std::string utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

fs::path state_dir() {
    // Read wide: a folder with letters outside the ANSI code page must survive.
    fs::path dir;
    if (std::wstring s = environment(L"LV_WINSIM_STATE"); !s.empty()) {
        dir = s;
    } else if (std::wstring local = environment(L"LOCALAPPDATA"); !local.empty()) {
        dir = fs::path(local) / L"lumenvault-winsim";
    } else {
        dir = fs::temp_directory_path() / L"lumenvault-winsim";
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

StateLock::StateLock(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    HANDLE h = CreateFileW((dir / L"lock").c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

StateLock::~StateLock() {
    if (handle_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    OVERLAPPED whole{};
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
}

namespace {

// Opened as itself, never as what a link there points to; a link is closed again unwritten.
bool write_to(const fs::path& path, DWORD access, DWORD disposition, std::string_view bytes) {
    HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    bool ok = GetFileInformationByHandle(h, &info) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
    while (ok && !bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        ok = WriteFile(h, bytes.data(), chunk, &written, nullptr) && written > 0;
        bytes.remove_prefix(written);
    }
    return CloseHandle(h) && ok;
}

}  // namespace

bool append_file_no_follow(const fs::path& path, std::string_view bytes) {
    return write_to(path, FILE_APPEND_DATA, OPEN_ALWAYS, bytes);
}

bool write_new_file_no_follow(const fs::path& path, std::string_view bytes) {
    DeleteFileW(path.c_str());
    return write_to(path, GENERIC_WRITE, CREATE_NEW, bytes);
}

std::uint32_t process_id() { return GetCurrentProcessId(); }

std::vector<std::string> process_args(int, char**) {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return args;
    for (int i = 1; i < count; ++i) args.push_back(utf8(wide[i]));
    LocalFree(wide);
    return args;
}

void binary_stdio() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}

bool process_running_as(std::uint32_t pid, std::string_view exe_name) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    DWORD code = 0;
    wchar_t image[32768];
    DWORD size = 32768;
    const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE &&
                         QueryFullProcessImageNameW(h, 0, image, &size);
    CloseHandle(h);
    return running && iequals(utf8(fs::path(std::wstring(image, size)).filename().wstring()), exe_name);
}

}  // namespace lv::winsim
