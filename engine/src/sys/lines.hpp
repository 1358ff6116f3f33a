#pragma once
// Reading a child's log file back for the tail shown with a failure.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lv::sys {

// The whole file as text; empty when it cannot be opened or read to its end (a folder, a read error)
// or is not valid UTF-8. Never throws for what is at the path.
std::string read_utf8_file(const std::filesystem::path& path);

// Lines split at line feeds; a carriage return before a line feed belongs to the break; a last line
// without a line feed counts; nothing follows a final line feed.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace lv::sys
