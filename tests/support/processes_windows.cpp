/*
 * Answers the same questions on Windows. The toolhelp snapshot lists processes, and each one is
 * opened to read its full image path and to test with a zero wait whether it has ended.
 */
#include "tests/support/processes.hpp"

#include <windows.h>
#include <tlhelp32.h>

namespace lv::test {

bool process_gone(std::uint32_t pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // A process that cannot be opened counts as gone, including a pid no longer in use.
    if (!process) return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

int processes_of(const std::filesystem::path& exe) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, entry.th32ProcessID);
        if (!process) continue;
        wchar_t image[32768];
        DWORD size = 32768;
        // The image path is compared without regard to case to exe's full path. WAIT_TIMEOUT on a
        // zero wait means the process still runs.
        if (QueryFullProcessImageNameW(process, 0, image, &size) && WaitForSingleObject(process, 0) == WAIT_TIMEOUT &&
            _wcsicmp(image, exe.c_str()) == 0)
            ++count;
        CloseHandle(process);
    }
    CloseHandle(snapshot);
    return count;
}

}  // namespace lv::test
