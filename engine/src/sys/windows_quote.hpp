#pragma once
// The Windows command line of a program and its arguments, built so that the child's C runtime
// (CommandLineToArgvW rules) splits it back into exactly these arguments.
#include <span>
#include <string>
#include <string_view>

namespace lv::sys {

// The argument's text with the backslash rule applied: the backslashes before a quote doubled and
// the quote escaped; when the text goes inside quotes, the backslashes at its end doubled too, so
// the closing quote stays one. Other backslashes stay as they are.
std::string escape_windows_arg(std::string_view arg, bool inside_quotes);

// One argument as it must appear on the command line: as it is when it needs no quoting, else in
// double quotes with each quote escaped and the backslashes before a quote (or the closing quote)
// doubled.
std::string quote_windows_arg(std::string_view arg);

// The program (quoted when it holds a space or tab; the first word is read without escapes) and
// each argument after it, separated by single spaces.
std::string windows_command_line(std::string_view program, std::span<const std::string> args);

}  // namespace lv::sys
