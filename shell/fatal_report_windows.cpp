#include "shell/fatal_report.hpp"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <cstdio>

#include "config/app_config.hpp"
#include "engine/src/sys/wide_text.hpp"

namespace lv::shell {
namespace {

// The NUL device is a character device as a console is; what it is comes from its device type.
bool is_null_device(HANDLE h) {
    IO_STATUS_BLOCK io{};
    FILE_FS_DEVICE_INFORMATION device{};
    return NT_SUCCESS(::NtQueryVolumeInformationFile(h, &io, &device, sizeof device, FileFsDeviceInformation)) &&
           device.DeviceType == FILE_DEVICE_NULL;
}

// A console, a pipe or a file the process was given; none for a program of the graphical subsystem
// started by Explorer, a shortcut or a terminal that redirects nothing, nor for one given NUL, where
// the text would be lost.
bool has_own_error_stream() {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(err);
    if (type == FILE_TYPE_CHAR) return !is_null_device(err);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

}  // namespace

void report_fatal(const std::string& text) {
    if (has_own_error_stream()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    // In front: the program has no window of its own left to bring it there.
    ::MessageBoxW(nullptr, sys::widen(text).c_str(), sys::widen(std::string(config::kProductName)).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

}  // namespace lv::shell
