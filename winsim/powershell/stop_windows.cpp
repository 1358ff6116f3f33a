// Stop-Process by path on Windows: the process snapshot, each process's full image path, and
// TerminateProcess.
#include <windows.h>
#include <tlhelp32.h>

#include <filesystem>

#include "winsim/powershell/scripts.hpp"

namespace lv::winsim {

// Walks a Toolhelp snapshot of all processes and skips this process and PID 0. It opens each
// process with query and terminate rights and ends it with exit code 1 only when its full image
// path matches both the stem and the whole path without regard to case. Processes that cannot be
// opened are skipped without error.
void stop_processes_by_path(const std::string& stem, const std::string& path) {
    namespace fs = std::filesystem;
    const DWORD self = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, entry.th32ProcessID);
        if (!process) continue;  // gone, or not ours to stop
        wchar_t image[32768];
        DWORD size = 32768;
        if (QueryFullProcessImageNameW(process, 0, image, &size)) {
            // The query sets size to the number of characters written, so the terminator is left
            // out of the path.
            const fs::path exe(std::wstring(image, size));
            if (iequals(exe.stem().string(), stem) && iequals(exe.string(), path)) TerminateProcess(process, 1);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

}  // namespace lv::winsim
