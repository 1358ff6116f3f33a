/*
 * Byte-wise helpers built on the header's one-character fold, plus trimming of spaces and tabs.
 */
#include "engine/src/sys/ascii.hpp"

namespace lv::sys {

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
    // Folding keeps the length, so texts of different sizes can never match.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::string_view trim_blanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    // find_last_not_of cannot give npos once `first` was found. For example, " ab\t" gives first
    // 1, last 2 and length 2.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace lv::sys
