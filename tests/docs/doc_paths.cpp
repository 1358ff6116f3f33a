/*
 * Finds backtick spans in markdown that read as relative paths and checks them against the
 * filesystem under a root. named_paths scans one line at a time and never pairs backticks across
 * lines. missing_paths runs that scan and keeps each path for which std::filesystem::exists
 * reports false, so a path it cannot look up is listed as missing.
 */
#include "tests/docs/doc_paths.hpp"

#include <algorithm>

namespace lv::test::docs {
namespace {

bool path_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.' || c == '*' || c == '/';
}

// An empty span, from two adjacent backticks, fails the first test, and a leading slash marks an
// absolute path, which the root cannot hold.
bool reads_as_path(std::string_view span) {
    return !span.empty() && span.front() != '/' && span.find('/') != std::string_view::npos &&
           std::ranges::all_of(span, path_character);
}

}  // namespace

std::vector<std::string> named_paths(std::string_view markdown) {
    std::vector<std::string> out;
    std::size_t line_start = 0;
    while (line_start < markdown.size()) {
        std::size_t line_end = markdown.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = markdown.size();
        std::string_view line = markdown.substr(line_start, line_end - line_start);
        // Spans pair up backticks from the line's start; an unpaired last one opens nothing.
        for (std::size_t open = line.find('`'); open != std::string_view::npos;) {
            const std::size_t close = line.find('`', open + 1);
            if (close == std::string_view::npos) break;
            std::string_view span = line.substr(open + 1, close - open - 1);
            if (reads_as_path(span)) out.emplace_back(span);
            // The next span opens only after the closing backtick, so in `a` b `c` the text " b "
            // is never a span.
            open = line.find('`', close + 1);
        }
        // When the last line has no newline, line_end equals size, so this steps past the end and
        // the loop stops.
        line_start = line_end + 1;
    }
    return out;
}

std::vector<std::string> missing_paths(const std::filesystem::path& root, std::string_view markdown) {
    std::vector<std::string> out;
    for (const auto& path : named_paths(markdown)) {
        std::error_code error;
        // The error_code overload does not throw and returns false on error, so an unreadable path
        // is reported like an absent one.
        if (!std::filesystem::exists(root / path, error)) out.push_back(path);
    }
    return out;
}

}  // namespace lv::test::docs
