#pragma once
// The layer check: the table of layers kept in cmake/layers.txt held against the sources' includes
// and the build's link graph.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace lv::test::layers {

struct Layer {
    std::string name;
    std::vector<std::string> paths;    // folders or files, from the repository root
    std::vector<std::string> targets;  // build targets; '*' stands for any run of characters
    std::vector<std::string> uses;     // the layers it may include and link, besides itself
};

using Table = std::vector<Layer>;

// One layer a line: "<name> paths=a,b targets=x,y uses=p,q"; '#' starts a comment.
// Fails on a malformed line, a layer named twice, a use of an unknown layer or a cycle of uses.
std::expected<Table, std::string> parse_table(std::string_view text);

struct SourceFile {
    std::string path;  // from the repository root, with '/'
    std::string text;
};

// Every include of one of the given files that its layer may not use, every file in no layer and
// every table path that names no file. Includes of anything else (the system's, libraries') are
// not ours to judge.
std::vector<std::string> check_includes(const Table& table, const std::vector<SourceFile>& files);

// The link graph as the build writes it: "<target>\t<entry>;<entry>..." a line, where an entry is
// what the target links (a name, or a generator expression holding names). Every link of one of
// these targets to another that its layer may not use, and every target in no layer.
std::vector<std::string> check_links(const Table& table, std::string_view graph);

}  // namespace lv::test::layers
