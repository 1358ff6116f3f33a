/*
 * Checks the backtick path scanner on a table of markdown cases, then runs missing_paths on a
 * small tree built in a temporary folder. Last, both run on the repository's own document under
 * LV_SOURCE_DIR, and each path that is not in the checkout becomes its own failure.
 */
#include "tests/docs/doc_paths.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace lv::test::docs {
namespace {

TEST(DocPaths, BacktickedSpansThatReadAsRelativePaths) {
    struct Case {
        std::string name, markdown;
        std::vector<std::string> paths;
    };
    // In the cross-line case the lone backtick on the first line is dropped, and on the second
    // line `e/f` never closes, so only a/b and c/d come out.
    const std::vector<Case> cases = {
        {"a row of a table",
         "| Page files | `shell/assets.cpp` `serve_page_file` | `shell/tests/shell_core_test.cpp` › `ServePageFile.*` |",
         {"shell/assets.cpp", "shell/tests/shell_core_test.cpp"}},
        {"two paths joined by a slash outside the spans", "over `net/redirects.cpp`/`net/transfer.cpp`",
         {"net/redirects.cpp", "net/transfer.cpp"}},
        {"folders, with or without the closing slash", "in `fuzz/` and `engine/src/sys`", {"fuzz/", "engine/src/sys"}},
        {"names, tests, addresses, headers and sets are none",
         "`kMaxPageBody` `Suite.Name` `http://` `lumenvaultvpn://?url=https://…` `Content-Length` `[A-Za-z0-9-/:_]` "
         "`/dev/null` `a b/c` `O_NOFOLLOW` `` ",
         {}},
        {"a pattern is named, so that the check refuses it", "`shell/tests/*_windows_test.cpp`",
         {"shell/tests/*_windows_test.cpp"}},
        {"spans pair up within a line; an unpaired backtick opens nothing",
         "`a/b` then ` a lone one\n`c/d` and `e/f", {"a/b", "c/d"}},
        {"a path named twice is named twice", "`a/b` and again `a/b`", {"a/b", "a/b"}},
    };
    // The case name goes into the failure message, so a failed expectation shows which rule broke.
    for (const auto& c : cases) EXPECT_EQ(named_paths(c.markdown), c.paths) << c.name;
}

TEST(DocPaths, MissingPathsAreTheOnesNothingStandsAt) {
    TempDir root;
    // Only desktop.cpp is created, and the braces close its stream, so the file is on disk before
    // it is looked up.
    std::filesystem::create_directories(root.path() / "shell" / "gtk");
    { std::ofstream(root.path() / "shell" / "gtk" / "desktop.cpp") << "\n"; }
    const std::string markdown =
        "`shell/gtk/desktop.cpp` `shell/gtk/` `shell/desktop.cpp` `shell/gtk/*.cpp` `shell/gtk/desktop.cpp/x`";
    // Trace: shell/gtk/desktop.cpp and shell/gtk/ exist. shell/desktop.cpp does not. The pattern
    // is taken literally, and no file is named *.cpp. desktop.cpp/x would need a regular file to
    // be a folder.
    EXPECT_EQ(missing_paths(root.path(), markdown),
              (std::vector<std::string>{"shell/desktop.cpp", "shell/gtk/*.cpp", "shell/gtk/desktop.cpp/x"}));
}

TEST(DocPaths, EveryPathTheAttackSurfaceNamesIsInTheCheckout) {
    const std::filesystem::path root = LV_SOURCE_DIR;
    const std::string text = lv::test::read_text(root / "docs" / "attack-surface.md");
    // Without this, a document in which the scanner finds no path would pass the loop below with
    // nothing checked.
    ASSERT_FALSE(named_paths(text).empty()) << "docs/attack-surface.md names no path";
    // ADD_FAILURE lets the test go on, so every absent path is listed in one run.
    for (const auto& path : missing_paths(root, text)) ADD_FAILURE() << "docs/attack-surface.md names " << path
                                                                     << ", which is not in the checkout";
}

}  // namespace
}  // namespace lv::test::docs
