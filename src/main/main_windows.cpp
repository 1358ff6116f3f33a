#include "src/main/main_platform.hpp"

#include <windows.h>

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

}  // namespace lv::app
