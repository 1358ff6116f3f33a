/*
 * Builds a Windows command line from a program and its arguments. escape_windows_arg treats
 * backslashes as escapes only in a run that ends at a double quote. quote_windows_arg adds quotes
 * only when an argument is empty or holds a space, tab, newline, vertical tab or quote.
 * windows_command_line joins the words with single spaces.
 */
#include "engine/src/sys/windows_quote.hpp"

namespace lv::sys {

std::string escape_windows_arg(std::string_view arg, bool inside_quotes) {
    std::string out;
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Backslashes before a quote are escapes: double them, then escape the quote itself.
            out.append(backslashes * 2 + 1, '\\');
            out.push_back('"');
        } else {
            out.append(backslashes, '\\');
            out.push_back(c);
        }
        backslashes = 0;
    }
    // Backslashes before a closing quote would escape it: double them.
    out.append(inside_quotes ? backslashes * 2 : backslashes, '\\');
    return out;
}

std::string quote_windows_arg(std::string_view arg) {
    // An empty argument still becomes "" so it keeps its place as a word.
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    return "\"" + escape_windows_arg(arg, true) + "\"";
}

std::string windows_command_line(std::string_view program, std::span<const std::string> args) {
    std::string line;
    // The program is wrapped in quotes when it holds a space or tab, but it is never escaped.
    if (program.find_first_of(" \t") != std::string_view::npos) {
        line += '"';
        line += program;
        line += '"';
    } else {
        line = std::string(program);
    }
    for (const auto& a : args) {
        line.push_back(' ');
        line += quote_windows_arg(a);
    }
    return line;
}

}  // namespace lv::sys
