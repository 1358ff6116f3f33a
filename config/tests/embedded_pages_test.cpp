/*
 * Checks that the embedded page table holds exactly the front-end files in a fixed order, each
 * decompressing to the bytes of its source. The page script is compared with its parts joined as
 * parts.txt lists them.
 */
#include "config/app_config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/assets.hpp"
#include "tests/support/files.hpp"

namespace lv::config {
namespace {

// A failed decompression is reported as a test failure and yields an empty string, so the
// comparison that follows fails too.
std::string decompress(std::span<const unsigned char> data) {
    auto out = shell::brotli_decompress(data);
    EXPECT_TRUE(out) << out.error();
    return out.value_or("");
}

// The page script's parts, joined in the order their list gives (comment lines and empty ones skipped).
std::string joined_app_parts(const std::filesystem::path& parts_dir) {
    std::string joined;
    for (const auto& name : lv::test::read_lines(parts_dir / "parts.txt"))
        if (!name.empty() && name[0] != '#') joined += lv::test::read_text(parts_dir / name);
    return joined;
}

TEST(AppConfig, EmbeddedFilesAreTheFrontEndFilesInTableOrder) {
    const std::filesystem::path src = LV_SOURCE_DIR;
    const std::pair<const char*, std::string> order[] = {
        {"/index.html", lv::test::read_text(src / "ui/index.html")},
        {"/jsQR.LICENSE.txt", lv::test::read_text(src / "node_modules/jsqr/LICENSE")},
        {"/app.js", joined_app_parts(src / "ui/app")},
        {"/app.css", lv::test::read_text(src / "ui/app.css")},
        {"/logo.png", lv::test::read_text(src / "ui/logo.png")},
        {"/jsQR.min.js", lv::test::read_text(src / "node_modules/jsqr/dist/jsQR.js")},
        {"/api.js", lv::test::read_text(src / "ui/api.js")},
        {"/guest.test.js", lv::test::read_text(src / "ui/guest.test.js")},
        {"/guest.js", lv::test::read_text(src / "ui/guest.js")},
    };
    auto files = embedded_files();
    // The count must match first; the loop then compares key, non-empty source and decompressed
    // content at each position, so a reordering fails as surely as a change.
    ASSERT_EQ(files.size(), std::size(order));
    for (size_t at = 0; at < files.size(); ++at) {
        const auto& [key, text] = order[at];
        EXPECT_EQ(files[at].key, key);
        EXPECT_FALSE(text.empty()) << key;
        EXPECT_EQ(decompress(files[at].brotli), text) << key;
    }
}

}  // namespace
}  // namespace lv::config
