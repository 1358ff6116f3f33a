#pragma once
// A path as UTF-8 text, the way the system writes it (backslashes on Windows), for logs and child arguments.
#include <filesystem>
#include <string>

namespace lv::engine {

inline std::string path_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace lv::engine
