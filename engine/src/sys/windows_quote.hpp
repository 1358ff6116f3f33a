#pragma once
// The Windows command line of a program and its arguments, built so that the child's C runtime
// (CommandLineToArgvW rules) splits it back into exactly these arguments.
#include <span>
#include <string>
#include <string_view>

namespace lv::sys {

// One argument as it must appear on the command line: as it is when it needs no quoting, else in
// double quotes with each quote escaped and the backslashes before a quote (or the closing quote)
// doubled.
std::string quote_windows_arg(std::string_view arg);

// The program (quoted when it holds a space or tab; the first word is read without escapes) and
// each argument after it, separated by single spaces.
std::string windows_command_line(std::string_view program, std::span<const std::string> args);

}  // namespace lv::sys
