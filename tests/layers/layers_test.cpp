/*
 * Tests the layer check on a small fixed table, then on the real checkout. Each table-driven case
 * adds files or a link graph to a fixed base and compares the exact, ordered list of problems. A
 * broken table text must be refused with an error holding a given fragment. The last test parses
 * cmake/layers.txt, gathers the checkout's C++ sources and the build's link graph, and reports
 * each problem as its own failure.
 */
#include "tests/layers/layers.hpp"
#include "tests/support/files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace lv::test::layers {
namespace {

// A small house: helpers at the bottom, the engine and net on them, tests above everything.
constexpr std::string_view kTable = R"(
# lowest first
sys     paths=engine/src/sys   targets=lv_sys
engine  paths=engine/src       targets=lv_engine  uses=sys
net     paths=net              targets=lv_net     uses=sys
kit     paths=tests/support    targets=lv_kit     uses=sys,engine,net
tests   paths=net/tests,tests  targets=*_tests    uses=sys,engine,net,kit
)";

// A base set of files that keeps to kTable. net/url.cpp's curl and httplib includes name no file
// here, so they are not judged. The expected messages show that a file under engine/src/sys counts
// as layer sys, though engine/src also holds it.
std::vector<SourceFile> house() {
    return {
        {"engine/src/sys/text.hpp", "#pragma once\n#include <string>\n"},
        {"engine/src/sys/text.cpp", "#include \"engine/src/sys/text.hpp\"\n"},
        {"engine/src/engine.hpp", "#pragma once\n#include \"engine/src/sys/text.hpp\"\n"},
        {"net/url.cpp", "#include \"engine/src/sys/text.hpp\"\n#include <curl/curl.h>\n#include \"httplib.h\"\n"},
        {"tests/support/temp_dir.hpp", "#include \"engine/src/engine.hpp\"\n"},
        {"net/tests/url_test.cpp", "#include \"tests/support/temp_dir.hpp\"\n#include \"net/url.cpp\"\n"},
    };
}

// The cases show the include forms that count: leading blanks and a blank after '#', angle
// brackets naming one of the files, and a relative path resolved from the including file's folder
// (net/../engine/src/engine.hpp becomes engine/src/engine.hpp).
TEST(LayerCheck, IncludesAgainstTheTable) {
    struct Case {
        std::string name;
        std::vector<SourceFile> extra;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"a house that keeps to its layers", {}, {}},
        {"net includes the engine", {{"net/env_proxy.cpp", "#include \"engine/src/engine.hpp\"\n"}},
         {"net/env_proxy.cpp includes engine/src/engine.hpp: layer net may not use layer engine"}},
        {"a helper reaches up into the engine", {{"engine/src/sys/log.cpp", "  #  include \"engine/src/engine.hpp\"\n"}},
         {"engine/src/sys/log.cpp includes engine/src/engine.hpp: layer sys may not use layer engine"}},
        {"production includes the test kit", {{"engine/src/run.cpp", "#include <tests/support/temp_dir.hpp>\n"}},
         {"engine/src/run.cpp includes tests/support/temp_dir.hpp: layer engine may not use layer kit"}},
        {"an include beside the file is resolved", {{"net/gzip.cpp", "#include \"../engine/src/engine.hpp\"\n"}},
         {"net/gzip.cpp includes engine/src/engine.hpp: layer net may not use layer engine"}},
        {"an include in a comment or of a missing file is no include",
         {{"net/zip.cpp", "// #include \"engine/src/engine.hpp\"\n#include \"engine/src/gone.hpp\"\n"}}, {}},
        {"a file in no layer", {{"shell/desktop.cpp", "#include \"engine/src/engine.hpp\"\n"}},
         {"shell/desktop.cpp is in no layer"}},
    };
    auto table = parse_table(kTable);
    ASSERT_TRUE(table.has_value()) << table.error();
    for (const auto& c : cases) {
        // A fresh copy for each case, so one case's extra files never reach the next.
        auto files = house();
        files.insert(files.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(check_includes(*table, files), c.problems) << c.name;
    }
}

// Layer gone has no targets and no uses, so its path updater, which matches nothing in house(), is
// the only problem.
TEST(LayerCheck, APathOfTheTableThatHoldsNothingIsReported) {
    auto table = parse_table(std::string(kTable) + "gone paths=updater\n");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(check_includes(*table, house()),
              std::vector<std::string>{"the table's path updater (layer gone) holds no source"});
}

// A name is judged only when it has a line of its own in the graph. So lv_engine counts in the
// second case but not in the last one, and fmt::fmt or CURL::libcurl never count. The
// generator-expression case names lv_engine twice yet expects one problem.
TEST(LayerCheck, LinksAgainstTheTable) {
    struct Case {
        std::string name;
        std::string graph;
        std::vector<std::string> problems;
    };
    const std::vector<Case> cases = {
        {"links that run downwards",
         "lv_sys\tfmt::fmt;Threads::Threads\nlv_engine\tlv_sys\nlv_net\tlv_sys;CURL::libcurl\nnet_tests\tlv_net;lv_kit\nlv_kit\t\n",
         {}},
        {"net links the engine", "lv_sys\t\nlv_engine\tlv_sys\nlv_net\tlv_sys;lv_engine\n",
         {"target lv_net links lv_engine: layer net may not use layer engine"}},
        {"a link inside a generator expression", "lv_engine\t\nlv_net\t$<LINK_ONLY:lv_engine>;$<$<BOOL:1>:lv_engine>\n",
         {"target lv_net links lv_engine: layer net may not use layer engine"}},
        {"the helpers link a test", "lv_sys\tnet_tests\nnet_tests\tlv_sys\n",
         {"target lv_sys links net_tests: layer sys may not use layer tests"}},
        {"a target in no layer", "lv_sys\t\nlv_shell\tlv_sys\n", {"target lv_shell is in no layer"}},
        {"a name that is not one of ours is not judged", "lv_net\tlv_engine\n", {}},
    };
    auto table = parse_table(kTable);
    ASSERT_TRUE(table.has_value()) << table.error();
    for (const auto& c : cases) EXPECT_EQ(check_links(*table, c.graph), c.problems) << c.name;
}

TEST(LayerCheck, ABrokenTableIsRefused) {
    struct Case {
        std::string text;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"a paths=x uses=b\n", "layer a uses unknown layer b"},
        {"a paths=x\na paths=y\n", "layer a is named twice"},
        {"a paths=x uses=b\nb paths=y uses=c\nc paths=z uses=a\n", "form a cycle"},
        {"a paths=x stray\n", "line 1: \"stray\" is not key=value"},
        {"\na color=red\n", "line 2: unknown key \"color\""},
        {"paths=x\n", "line 1: a layer line starts with its name"},
    };
    for (const auto& c : cases) {
        auto table = parse_table(c.text);
        ASSERT_FALSE(table.has_value()) << c.text;
        EXPECT_NE(table.error().find(c.error), std::string::npos) << table.error();
    }
}

// Every C++ source of the checkout, outside build trees (a folder with a CMakeCache.txt, or with a
// CMakeFiles folder: a tree still being configured has no cache yet), hidden folders and node_modules.
std::vector<SourceFile> checkout_sources(const std::filesystem::path& root) {
    std::vector<SourceFile> files;
    // disable_recursion_pending still visits the folder itself but skips what lies below it. The
    // folder then falls to the continue, so no folder is ever taken as a source.
    for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator(); ++it) {
        const auto& path = it->path();
        const std::string name = path.filename().string();
        if (it->is_directory()) {
            // A CMakeFiles folder catches a build tree that has no CMakeCache.txt yet.
            if (name.starts_with(".") || name == "node_modules" || std::filesystem::exists(path / "CMakeCache.txt") ||
                std::filesystem::exists(path / "CMakeFiles"))
                it.disable_recursion_pending();
            continue;
        }
        const std::string ext = path.extension().string();
        if (ext != ".cpp" && ext != ".hpp" && ext != ".h" && ext != ".cc") continue;
        // The generic, root-relative path uses '/' on every platform, matching the table's paths
        // and SourceFile's rule.
        files.push_back({std::filesystem::relative(path, root).generic_string(), lv::test::read_text(path)});
    }
    return files;
}

TEST(LayerCheck, TheCheckoutKeepsToItsLayers) {
    const std::filesystem::path root = LV_SOURCE_DIR;
    auto table = parse_table(lv::test::read_text(root / "cmake" / "layers.txt"));
    ASSERT_TRUE(table.has_value()) << table.error();
    auto files = checkout_sources(root);
    // Keeps a wrong root, which would yield an empty list, from passing with no problems found.
    ASSERT_GT(files.size(), 100u);
    // One failure for each problem, so a single run lists them all instead of stopping at the
    // first.
    for (const auto& problem : check_includes(*table, files)) ADD_FAILURE() << problem;

    const std::string graph = lv::test::read_text(std::filesystem::path(LV_BUILD_DIR) / "layers-links.txt");
    // An empty or stale graph would pass check_links with nothing to judge. lv_engine having a
    // line proves the configure step wrote it.
    ASSERT_NE(graph.find("lv_engine\t"), std::string::npos) << "the configure step wrote no link graph";
    for (const auto& problem : check_links(*table, graph)) ADD_FAILURE() << problem;
}

}  // namespace
}  // namespace lv::test::layers
