#include "config/app_config.hpp"

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/support/files.hpp"

namespace lv::config {
namespace {

std::string decompress(std::span<const unsigned char> data) {
    BrotliDecoderState* s = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::string out;
    size_t in_left = data.size();
    const uint8_t* in = data.data();
    BrotliDecoderResult r;
    do {
        uint8_t buf[65536];
        size_t out_left = sizeof buf;
        uint8_t* o = buf;
        r = BrotliDecoderDecompressStream(s, &in_left, &in, &out_left, &o, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - out_left);
    } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
    BrotliDecoderDestroyInstance(s);
    EXPECT_EQ(r, BROTLI_DECODER_RESULT_SUCCESS);
    return out;
}

TEST(AppConfig, EmbeddedFilesAreTheFrontEndFilesInTableOrder) {
    const std::filesystem::path src = LV_SOURCE_DIR;
    const std::pair<const char*, std::filesystem::path> order[] = {
        {"/index.html", src / "ui/index.html"},
        {"/jsQR.LICENSE.txt", src / "node_modules/jsqr/LICENSE"},
        {"/app.js", src / "ui/app.js"},
        {"/app.css", src / "ui/app.css"},
        {"/logo.png", src / "ui/logo.png"},
        {"/jsQR.min.js", src / "node_modules/jsqr/dist/jsQR.js"},
        {"/api.js", src / "ui/api.js"},
        {"/guest.test.js", src / "ui/guest.test.js"},
        {"/guest.js", src / "ui/guest.js"},
        {"/page.js", src / "ui/page.js"},
        {"/sheets.js", src / "ui/sheets.js"},
        {"/connection.js", src / "ui/connection.js"},
        {"/window-controls.js", src / "ui/window-controls.js"},
        {"/subscriptions.js", src / "ui/subscriptions.js"},
        {"/plans.js", src / "ui/plans.js"},
        {"/signin.js", src / "ui/signin.js"},
        {"/guest-access.js", src / "ui/guest-access.js"},
        {"/account.js", src / "ui/account.js"},
        {"/update.js", src / "ui/update.js"},
    };
    auto files = embedded_files();
    size_t at = 0;
    for (const auto& [key, path] : order) {
        if (!std::filesystem::exists(path)) continue;
        ASSERT_LT(at, files.size()) << key;
        EXPECT_EQ(files[at].key, key);
        EXPECT_EQ(decompress(files[at].brotli), lv::test::read_text(path)) << key;
        ++at;
    }
    EXPECT_EQ(at, files.size());
    EXPECT_GE(at, 3u);  // the markup and the QR reader's two files are always there
}

}  // namespace
}  // namespace lv::config
