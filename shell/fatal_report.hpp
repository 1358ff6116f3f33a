#pragma once
// The text that stops the program, told to the user: on the standard error stream where the process
// has one of its own (a terminal, a pipe, a file). A Windows program started from Explorer or a
// shortcut has none, nor has one whose standard error is the NUL device: there the text is shown in
// a message box in front of the other windows, and this returns once it is closed.
#include <string>

namespace lv::shell {

void report_fatal(const std::string& text);

}  // namespace lv::shell
