#pragma once
// What the program's entry needs of the platform (main_posix.cpp / main_windows.cpp).
#include <cstddef>
#include <string>

namespace lv::app {

// Runs work(arg) on a thread of its own whose stack is `stack_bytes` and waits for it to end.
// False when no such thread can be made; work has not run then.
bool run_on_own_stack(std::size_t stack_bytes, void (*work)(void*), void* arg);

// Tells the user the text that stops the program: on the standard error stream where the process
// has one of its own (a terminal, a pipe, a file). A Windows program started from Explorer or a
// shortcut has none: there the text is shown in a message box, and this returns once it is closed.
void report_fatal(const std::string& text);

}  // namespace lv::app
