#include "src/main/main_platform.hpp"

#include <windows.h>

#include <cstdio>

#include "config/app_config.hpp"
#include "engine/src/sys/wide_text.hpp"

namespace lv::app {
namespace {

struct Work {
    void (*work)(void*);
    void* arg;
};

DWORD WINAPI run_work(LPVOID p) {
    auto* job = static_cast<Work*>(p);
    job->work(job->arg);
    return 0;
}

// A console, a pipe or a file the process was given; none for a program of the graphical subsystem
// started by Explorer, a shortcut or a terminal that redirects nothing.
bool has_own_error_stream() {
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    if (err == nullptr || err == INVALID_HANDLE_VALUE) return false;
    const DWORD type = ::GetFileType(err);
    return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE || type == FILE_TYPE_DISK;
}

}  // namespace

bool run_on_own_stack(std::size_t stack_bytes, void (*work)(void*), void* arg) {
    Work job{work, arg};
    // The size is the stack's reservation, as on POSIX; committing all of it up front would cost memory.
    HANDLE thread = ::CreateThread(nullptr, stack_bytes, run_work, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) return false;
    ::WaitForSingleObject(thread, INFINITE);
    ::CloseHandle(thread);
    return true;
}

void report_fatal(const std::string& text) {
    if (has_own_error_stream()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        return;
    }
    ::MessageBoxW(nullptr, sys::widen(text).c_str(), sys::widen(std::string(config::kProductName)).c_str(),
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace lv::app
