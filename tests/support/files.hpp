#pragma once
// A file's bytes, or its lines, as tests read what the program wrote. A missing file reads as empty.
#include <filesystem>
#include <fstream>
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

}  // namespace lv::test
