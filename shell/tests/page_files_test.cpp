// The page files as the web view gets them from the program's own table, decompressed by the
// brotli library this build links (the Windows build has its own copy of it); both builds run this.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/app_config.hpp"
#include "shell/assets.hpp"
#include "tests/support/files.hpp"

namespace lv::shell {
namespace {

TEST(PageFiles, EachRequestGetsTheFrontEndFileWithItsTypeAndThePolicyOnPagesOnly) {
    const std::filesystem::path ui = std::filesystem::path(LV_SOURCE_DIR) / "ui";
    const std::string csp = "default-src 'self'";
    struct Case {
        std::string_view request, key, type;
        std::filesystem::path source;  // empty: only the key and type are checked
    };
    const Case cases[] = {
        {"", "/index.html", "text/html", ui / "index.html"},
        {"/index.html", "/index.html", "text/html", ui / "index.html"},
        {"app.css", "/app.css", "text/css", ui / "app.css"},
        {"/api.js", "/api.js", "text/javascript", ui / "api.js"},
        {"/guest.js", "/guest.js", "text/javascript", ui / "guest.js"},
        {"/logo.png", "/logo.png", "image/png", ui / "logo.png"},
        {"/app.js", "/app.js", "text/javascript", {}},
        {"/jsQR.min.js", "/jsQR.min.js", "text/javascript", {}},
        {"/no/such/file", "/index.html", "text/html", ui / "index.html"},
    };
    for (const auto& c : cases) {
        auto served = serve_page_file(config::embedded_files(), c.request, csp);
        ASSERT_TRUE(served) << c.request << ": " << served.error();
        EXPECT_EQ(served->key, c.key) << c.request;
        EXPECT_EQ(served->content_type, c.type) << c.request;
        EXPECT_EQ(served->csp, c.key.ends_with(".html") ? csp : "") << c.request;
        if (!c.source.empty()) {
            EXPECT_EQ(served->bytes, lv::test::read_text(c.source)) << c.request;
        }
        EXPECT_FALSE(served->bytes.empty()) << c.request;
    }
}

TEST(PageFiles, ABrokenStoredFileIsAnErrorNotAnEmptyPage) {
    const unsigned char broken[] = {0x1b, 0x7f, 0xff, 0x00, 0x12};
    const config::EmbeddedFile files[] = {{"/index.html", broken}};
    auto served = serve_page_file(files, "/index.html", "");
    ASSERT_FALSE(served);
    EXPECT_NE(served.error().find("brotli"), std::string::npos) << served.error();
}

}  // namespace
}  // namespace lv::shell
