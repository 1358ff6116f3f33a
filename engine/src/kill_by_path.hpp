#pragma once
// Leftover clean-up: stopping every running copy of a program of ours, found by its executable path.
#include <filesystem>
#include <optional>
#include <string>

namespace lv::engine {

// The script that stops every process whose executable is the file at `path`.
// Nothing when the path has no file name or its stem is not valid Unicode.
std::optional<std::string> kill_by_path_script(const std::filesystem::path& path);

// Stops every running copy of the program at `path` (and nothing else). Never fails.
void kill_by_path(const std::filesystem::path& path);

}  // namespace lv::engine
