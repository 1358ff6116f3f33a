/*
 * Checks the built configuration against the shipped values and the project's other files. One
 * test ties the configured version to CMakeLists.txt and the npm files; others pin the window,
 * policy text, grant and updater section, and tables of cases exercise version parsing and label
 * patterns. The last reads the icon file's directory and the window icon's pixels.
 */
#include "config/app_config.hpp"
#include "config/updater_entry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/files.hpp"

namespace lv::config {
namespace {

// The project's version in CMakeLists.txt owns it and the configuration's is made from it; the npm
// files name it too and must say the same, or a release would be built that calls itself by two versions.
TEST(AppConfig, PackagingFilesNameTheConfiguredVersion) {
    const std::filesystem::path root = LV_SOURCE_DIR;
    const std::string cmake = lv::test::read_text(root / "CMakeLists.txt");
    const auto project = cmake.find("project(");
    ASSERT_NE(project, std::string::npos);
    // head runs from "project(" to its first ")"; the version must stand between spaces after
    // VERSION, so a longer one such as 1.2.10 would not pass for 1.2.1.
    const std::string head = cmake.substr(project, cmake.find(')', project) - project);
    EXPECT_NE(head.find(" VERSION " + std::string(kVersion) + " "), std::string::npos) << head;

    auto package = nlohmann::json::parse(lv::test::read_text(root / "package.json"));
    EXPECT_EQ(package["version"], kVersion);
    auto lock = nlohmann::json::parse(lv::test::read_text(root / "package-lock.json"));
    EXPECT_EQ(lock["version"], kVersion);
    // The lock file names the version twice: at its top and in the root package's entry, whose key
    // is the empty string.
    EXPECT_EQ(lock["packages"][""]["version"], kVersion);

    auto c = build_config();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->version_text, kVersion);
    EXPECT_EQ(c->product_name, kProductName);
}

TEST(AppConfig, WindowIdentityAndPolicyAreTheShippedOnes) {
    auto c = build_config();
    ASSERT_TRUE(c) << c.error();
    EXPECT_EQ(c->product_name, "Lumenvault VPN");
    EXPECT_EQ(c->version_text, "1.2.1");
    EXPECT_EQ(c->identifier, "net.lumenvault.vpn");
    ASSERT_EQ(c->windows.size(), 1u);
    const auto& w = c->windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_EQ(w.title, "Lumenvault VPN");
    EXPECT_EQ(std::tie(w.width, w.height, w.min_width, w.min_height), std::make_tuple(430, 740, 400, 640));
    EXPECT_TRUE(w.centered);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.dark);
    // Only the shell's own page origin and data: images: no origin the shell does not serve.
    EXPECT_EQ(csp_text(c->csp),
              "default-src 'self'; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self'; connect-src 'self'");
    // Hashes join script-src only: a hash in style-src would switch 'unsafe-inline' off.
    EXPECT_EQ(csp_text(c->csp, {"'sha256-x'"}),
              "default-src 'self'; img-src 'self' data:; "
              "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-x'; connect-src 'self'");
    EXPECT_EQ(c->grant.window_patterns, std::vector<std::string>{"main"});
    EXPECT_EQ(c->grant.permissions,
              (std::vector<std::string>{"default", "window:minimize", "window:close", "window:hide", "window:show",
                                        "window:start-dragging"}));
}

TEST(AppConfig, UpdaterSectionHoldsExactlyEndpointAndKey) {
    auto c = build_config();
    ASSERT_TRUE(c);
    const auto& u = c->plugins["updater"];
    ASSERT_TRUE(u.is_object());
    EXPECT_EQ(u.size(), 2u);
    ASSERT_EQ(u["endpoints"].size(), 1u);
    std::string endpoint = u["endpoints"][0];
    EXPECT_TRUE(endpoint.starts_with("https://"));
    EXPECT_TRUE(endpoint.ends_with("/updates/{{target}}-{{arch}}.json"));
    // The key text's length is fixed at 152 characters; only the length is checked here.
    EXPECT_EQ(u["pubkey"].get<std::string>().size(), 152u);
    // The section as the update facility's own reader takes it: the entry's JSON text, same values.
    EXPECT_EQ(u, nlohmann::json::parse(kUpdaterEntryJson));
}

TEST(AppConfig, SemverParsing) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"1.2.1", true},     {"0.0.0", true},   {"1.2.3-rc.1+b5", true}, {"10.20.30-alpha", true},
                 {"1.2", false},      {"1.2.3.4", false}, {"01.2.3", false},      {"1.2.3-01", false},
                 {"1.2.3-", false},   {"v1.2.3", false},  {"", false},            {"1..3", false},
                 {"1.2.3+", false},   {"1.2.x", false}};
    // Each text is checked only for whether it parses; the cases cover leading zeros, empty
    // pre-release or build parts, a prefix and a wrong count of numbers.
    for (const auto& c : cases) EXPECT_EQ(sys::read_version_text(c.text).has_value(), c.ok) << c.text;
    auto v = sys::read_version_text("1.2.3-rc.1+b5");
    ASSERT_TRUE(v);
    EXPECT_EQ(std::tie(v->major, v->minor, v->patch), std::make_tuple(1u, 2u, 3u));
    EXPECT_EQ(v->pre, "rc.1");
    EXPECT_EQ(v->build, "b5");
}

TEST(AppConfig, LabelPatterns) {
    struct Case {
        const char* pattern;
        const char* label;
        bool match;
    } cases[] = {{"main", "main", true},  {"main", "Main", false}, {"main", "main2", false}, {"*", "any", true},
                 {"ma*", "main", true},   {"*in", "main", true},   {"m*n", "mn", true},      {"m*n", "mai", false},
                 {"*a*a", "banana", true}, {"", "", true}};
    // The table covers letter case, a star matching nothing (m*n against mn), an empty pattern and
    // label, and repeated letters where matching must backtrack (*a*a against banana).
    for (const auto& c : cases) EXPECT_EQ(label_matches(c.pattern, c.label), c.match) << c.pattern << " " << c.label;
    EXPECT_TRUE(check_label_pattern("main"));
    EXPECT_FALSE(check_label_pattern(""));
    EXPECT_FALSE(check_label_pattern("ma in"));
}

TEST(AppConfig, IconsHaveTheirSizesAndTheWindowIconIsOpaque) {
    std::string ico = lv::test::read_text(std::filesystem::path(LV_SOURCE_DIR) / "config/icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    auto u8 = [&](size_t i) { return static_cast<unsigned char>(ico[i]); };
    // Byte 4 of the ICO header is the low byte of the image count; each 16-byte directory entry
    // follows the 6-byte header, so entry 5 starts at byte 86.
    ASSERT_EQ(u8(4), 6);
    const int sizes[] = {16, 32, 48, 64, 128, 256};
    for (int i = 0; i < 6; ++i) {
        size_t e = 6 + 16 * i;
        // A width byte of 0 stands for 256 in the ICO format, and byte 6 of an entry is the low
        // byte of its bits per pixel.
        EXPECT_EQ(u8(e) == 0 ? 256 : u8(e), sizes[i]);
        EXPECT_EQ(u8(e + 6), 32);  // bits a pixel
    }
    auto icon = default_window_icon();
    ASSERT_EQ(icon.size(), 1024u);
    // The window icon is 16 by 16 RGBA, so every fourth byte from index 3 is an alpha value, and
    // each must be fully opaque.
    for (size_t i = 3; i < icon.size(); i += 4) ASSERT_EQ(icon[i], 255) << "pixel " << i / 4;
    // Not a blank square: the shield's gold is in the middle, the dark ground in the corner.
    auto px = [&](int x, int y) { return std::vector<int>(icon.begin() + (y * 16 + x) * 4, icon.begin() + (y * 16 + x) * 4 + 3); };
    // The corner and the centre must differ, and the centre's red channel must exceed 150.
    EXPECT_NE(px(0, 0), px(8, 5));
    EXPECT_GT(px(8, 5)[0], 150);
}

}  // namespace
}  // namespace lv::config
