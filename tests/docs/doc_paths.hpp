#pragma once
// The paths a document names in backticks, held against the checkout, so that a map of the tree
// (docs/attack-surface.md) cannot go on naming files that have moved.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lv::test::docs {

// Each span in backticks, on one line, that reads as a relative path: letters, digits and "_-.*/"
// only, with at least one "/" (so `Suite.Name`, `kMaxPageBody` and `https://` are none), and not
// starting with "/". In the order they stand; a path named twice, twice.
std::vector<std::string> named_paths(std::string_view markdown);

// The named paths that are neither a file nor a folder below root. A pattern ("*") is none either:
// a map names the files themselves.
std::vector<std::string> missing_paths(const std::filesystem::path& root, std::string_view markdown);

}  // namespace lv::test::docs
