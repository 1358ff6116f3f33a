#pragma once
// A file's bytes, or its lines, as tests read what the program wrote (a missing file reads as
// empty), and what a folder holds.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace lv::test {

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_text(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every path under `root`, relative, with "/" and a trailing "@" for links.
inline std::set<std::string> tree(const std::filesystem::path& root) {
    std::set<std::string> out;
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it)
        out.insert(it->path().lexically_relative(root).generic_string() + (it->is_symlink() ? "@" : ""));
    return out;
}

}  // namespace lv::test
