/*
 * Reads a layer table and holds two kinds of dependency against it: #include lines of source files
 * and the link lists of a target graph. The table has one layer per line, a name followed by
 * paths=, targets= and uses= lists. A file goes to the layer with the longest table path that
 * holds it. A target goes to the layer that names it exactly, or failing that to the first layer
 * with a matching pattern. A dependency between two layers passes only if it stays in one layer or
 * the using layer lists the other in uses. parse_table turns away bad lines, duplicate names,
 * unknown uses and cycles, and both checks return their problems as readable strings.
 */
#include "tests/layers/layers.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace lv::test::layers {
namespace {

// Empty pieces are dropped, so "a,,b," gives a and b, and an empty text gives nothing. The loop
// runs while start <= size so the last piece is taken.
std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    std::istringstream in{std::string(line)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Only '*' is special. It matches any run, including an empty one, by trying each split of name,
// so in "lv_*_test" against "lv_a_test" the star takes "a".
bool glob_match(std::string_view pattern, std::string_view name) {
    if (pattern.empty()) return name.empty();
    if (pattern.front() == '*') {
        for (std::size_t i = 0; i <= name.size(); ++i)
            if (glob_match(pattern.substr(1), name.substr(i))) return true;
        return false;
    }
    return !name.empty() && pattern.front() == name.front() && glob_match(pattern.substr(1), name.substr(1));
}

// A table path holds itself and anything below it at a slash boundary: "shell" holds "shell/a.cpp"
// but not "shell2/a.cpp".
bool holds(std::string_view entry, std::string_view path) {
    return path == entry || (path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '/');
}

// The layer of the longest table path that holds `path`.
const Layer* layer_of_path(const Table& table, std::string_view path) {
    const Layer* best = nullptr;
    std::size_t best_length = 0;
    for (const auto& layer : table)
        for (const auto& entry : layer.paths)
            if (holds(entry, path) && (best == nullptr || entry.size() > best_length)) {
                best = &layer;
                best_length = entry.size();
            }
    return best;
}

// An exact name wins over a pattern.
const Layer* layer_of_target(const Table& table, std::string_view target) {
    for (const auto& layer : table)
        if (std::ranges::find(layer.targets, target) != layer.targets.end()) return &layer;
    // Every exact name across the table failed, so the first layer in table order whose pattern
    // matches wins.
    for (const auto& layer : table)
        for (const auto& pattern : layer.targets)
            if (glob_match(pattern, target)) return &layer;
    return nullptr;
}

// Uses are not transitive: if a uses b and b uses c, a still may not use c.
bool may_use(const Layer& from, const Layer& to) {
    return from.name == to.name || std::ranges::find(from.uses, to.name) != from.uses.end();
}

std::string refusal(const Layer& from, const Layer& to) {
    return "layer " + from.name + " may not use layer " + to.name;
}

}  // namespace

std::expected<Table, std::string> parse_table(std::string_view text) {
    Table table;
    int number = 0;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        // Blank and comment lines are counted too, so error messages point at the text as written.
        ++number;
        std::string_view line = raw;
        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        auto fields = words(line);
        if (fields.empty()) continue;
        Layer layer;
        layer.name = fields[0];
        if (fields[0].find('=') != std::string::npos)
            return std::unexpected("line " + std::to_string(number) + ": a layer line starts with its name");
        for (std::size_t i = 1; i < fields.size(); ++i) {
            auto eq = fields[i].find('=');
            if (eq == std::string::npos)
                return std::unexpected("line " + std::to_string(number) + ": \"" + fields[i] + "\" is not key=value");
            std::string key = fields[i].substr(0, eq);
            // A key with an empty value, such as "uses=", gives an empty list, and a repeated key
            // replaces the earlier list.
            auto values = split(std::string_view(fields[i]).substr(eq + 1), ',');
            if (key == "paths") layer.paths = values;
            else if (key == "targets") layer.targets = values;
            else if (key == "uses") layer.uses = values;
            else return std::unexpected("line " + std::to_string(number) + ": unknown key \"" + key + "\"");
        }
        for (const auto& other : table)
            if (other.name == layer.name) return std::unexpected("layer " + layer.name + " is named twice");
        table.push_back(std::move(layer));
    }
    // These pointers point into table, which does not grow after this point, so they stay valid
    // for the checks below.
    std::map<std::string, const Layer*> by_name;
    for (const auto& layer : table) by_name[layer.name] = &layer;
    for (const auto& layer : table)
        for (const auto& use : layer.uses)
            if (!by_name.contains(use)) return std::unexpected("layer " + layer.name + " uses unknown layer " + use);
    // A cycle of uses would let two layers reach each other: the table must run one way.
    std::map<std::string, int> state;  // 1: on the path, 2: done
    std::function<std::optional<std::string>(const Layer&)> visit = [&](const Layer& layer) -> std::optional<std::string> {
        state[layer.name] = 1;
        for (const auto& use : layer.uses) {
            // A layer naming itself is no cycle, since may_use allows same-layer use anyway.
            if (use == layer.name) continue;
            // A layer still on the path closes a cycle: with a using b and b using a, a is marked
            // 1, b is visited, and b finds a at 1.
            if (state[use] == 1) return "the uses of layers " + layer.name + " and " + use + " form a cycle";
            if (state[use] == 0)
                if (auto cycle = visit(*by_name[use])) return cycle;
        }
        state[layer.name] = 2;
        return std::nullopt;
    };
    // Each layer still unvisited starts a new search, so layers that nothing uses are searched
    // too.
    for (const auto& layer : table)
        if (state[layer.name] == 0)
            if (auto cycle = visit(layer)) return std::unexpected(*cycle);
    return table;
}

std::vector<std::string> check_includes(const Table& table, const std::vector<SourceFile>& files) {
    // The pattern allows blanks at the line start and around '#', and it captures the name between
    // the quote or angle bracket.
    static const std::regex kInclude(R"(^[ \t]*#[ \t]*include[ \t]*["<]([^">]+)[">])");
    std::set<std::string> known;
    for (const auto& file : files) known.insert(file.path);

    std::vector<std::string> problems;
    // Each table path must hold at least one given file, so a table entry that names nothing in
    // the tree is reported.
    for (const auto& layer : table)
        for (const auto& entry : layer.paths)
            if (std::ranges::none_of(files, [&](const SourceFile& f) { return holds(entry, f.path); }))
                problems.push_back("the table's path " + entry + " (layer " + layer.name + ") holds no source");

    for (const auto& file : files) {
        const Layer* from = layer_of_path(table, file.path);
        // A file outside every layer is reported once, and its includes are not checked.
        if (from == nullptr) {
            problems.push_back(file.path + " is in no layer");
            continue;
        }
        std::istringstream in(file.text);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (!std::regex_search(line, m, kInclude)) continue;
            const std::string named = m[1].str();
            // Rooted at the repository root; else beside the including file.
            std::string target;
            if (known.contains(named)) {
                target = named;
            } else {
                // Example: shell/gtk/desktop.cpp including "../assets.hpp" gives shell/assets.hpp.
                // An include matching no listed file, such as a system header, is skipped.
                auto beside = (std::filesystem::path(file.path).parent_path() / named).lexically_normal().generic_string();
                if (!known.contains(beside)) continue;
                target = beside;
            }
            const Layer* to = layer_of_path(table, target);
            if (to != nullptr && !may_use(*from, *to))
                problems.push_back(file.path + " includes " + target + ": " + refusal(*from, *to));
        }
    }
    return problems;
}

std::vector<std::string> check_links(const Table& table, std::string_view graph) {
    std::vector<std::pair<std::string, std::vector<std::string>>> targets;
    // Each graph line is a target name, then an optional tab and a list of link entries split on
    // ';'. A line without a tab is a target with no links, and empty lines are dropped by split.
    for (const auto& line : split(graph, '\n')) {
        auto tab = line.find('\t');
        targets.emplace_back(line.substr(0, tab), tab == std::string::npos ? std::vector<std::string>{}
                                                                          : split(std::string_view(line).substr(tab + 1), ';'));
    }
    // Only names that are themselves targets of the graph are checked, so outside libraries among
    // the links are ignored.
    std::set<std::string> ours;
    for (const auto& [name, links] : targets) ours.insert(name);

    std::vector<std::string> problems;
    for (const auto& [name, links] : targets) {
        const Layer* from = layer_of_target(table, name);
        if (from == nullptr) {
            problems.push_back("target " + name + " is in no layer");
            continue;
        }
        std::set<std::string> seen;
        for (const auto& entry : links) {
            // A generator expression ($<LINK_ONLY:x>, $<$<BOOL:..>:x>) names its targets among other words.
            static const std::regex kName(R"([A-Za-z0-9_.+-]+)");
            // For $<LINK_ONLY:core> the words LINK_ONLY and core come out, and LINK_ONLY is
            // dropped unless some target bears that name. seen keeps each linked target to one
            // report per line.
            for (std::sregex_iterator it(entry.begin(), entry.end(), kName), end; it != end; ++it) {
                const std::string lib = it->str();
                if (!ours.contains(lib) || !seen.insert(lib).second) continue;
                const Layer* to = layer_of_target(table, lib);
                if (to != nullptr && !may_use(*from, *to))
                    problems.push_back("target " + name + " links " + lib + ": " + refusal(*from, *to));
            }
        }
    }
    return problems;
}

}  // namespace lv::test::layers
