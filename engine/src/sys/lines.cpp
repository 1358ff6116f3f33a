#include "engine/src/sys/lines.hpp"

#include <fstream>

#include "engine/src/sys/text.hpp"

namespace lv::sys {

std::string read_utf8_file(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return {};
    // Through read(), which turns a failed read (a folder opened as a file, EIO) into badbit: the
    // stream buffer read directly throws it, and set-up would end on it before any window.
    std::string text;
    char buffer[16 * 1024];
    do {
        file.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    } while (file);
    if (file.bad() || !is_valid_utf8(text)) return {};
    return text;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        if (end == std::string_view::npos) {
            lines.push_back(text);
            break;
        }
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace lv::sys
