#pragma once
// The application handle the program's commands get, and the shell's end.
#include <memory>

#include "shell/api.hpp"

namespace lv::shell {

struct ShellState;

std::unique_ptr<App> make_app(ShellState& state);

// The shell's clean-up before the process ends; runs once, on the main thread.
void run_cleanup();

// The clean-up, then the process ends with the code.
[[noreturn]] void end_process(int code);

}  // namespace lv::shell
