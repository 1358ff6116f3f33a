#pragma once
// Folders and files that only the current user may read: the data folder and the core's
// configuration, which holds the server's password. The platform part lives in
// private_files_posix.cpp / private_files_windows.cpp.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace lv::sys {

// Creates the folder with every missing parent; what it creates is the user's alone (POSIX: 0700;
// Windows: the user's own roaming folder already is). A folder that exists is left as it is.
// Answers the system's error text when the folder cannot be made.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

// Writes the text as the whole new content of the file, readable by the user alone (POSIX: 0600),
// through a temporary file beside it and a rename: a reader sees the old file or the whole new one,
// never half of it. Answers the system's error text; the temporary file does not stay behind.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view text);

}  // namespace lv::sys
