#pragma once
// What the program's entry needs of the platform (main_posix.cpp / main_windows.cpp).
#include <cstddef>

namespace lv::app {

// Runs work(arg) on a thread of its own whose stack is `stack_bytes` and waits for it to end.
// False when no such thread can be made; work has not run then.
bool run_on_own_stack(std::size_t stack_bytes, void (*work)(void*), void* arg);

}  // namespace lv::app
