// A stand-in installer for the hand-over tests: writes its command line, its arguments as the C
// runtime split them and its working folder, UTF-8, one per line, to the file named by
// LV_TEST_INSTALLER_RECORD, written whole under a temporary name and renamed, so a reader never sees
// half of it.
#include <windows.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                      nullptr);
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    wchar_t record[32768];
    if (!GetEnvironmentVariableW(L"LV_TEST_INSTALLER_RECORD", record, 32768)) return 2;
    std::string text = "command line: " + utf8(GetCommandLineW()) + "\n";
    for (int i = 0; i < argc; ++i) text += "arg: " + utf8(argv[i]) + "\n";
    wchar_t cwd[32768];
    const DWORD n = GetCurrentDirectoryW(32768, cwd);
    text += "cwd: " + utf8(std::wstring(cwd, n)) + "\n";
    const std::wstring temp = std::wstring(record) + L".tmp";
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 3;
    DWORD wrote = 0;
    const BOOL ok = WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
    CloseHandle(h);
    if (!ok || !MoveFileExW(temp.c_str(), record, MOVEFILE_REPLACE_EXISTING)) return 4;
    return 0;
}
