// The web view's website data folder as WebKit is given it: WebKit takes only UTF-8 folder names, and a
// name in a legacy encoding must still lead the web view's processes to the folder itself.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"
#include "shell/gtk/website_folder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::shell {
namespace {

namespace fs = std::filesystem;

TEST(WebsiteFolder, EveryProcessReachesTheFolderThroughANameWebKitTakes) {
    test::TempDir root;
    struct Case {
        std::string what;
        fs::path folder;
        bool named_as_is;
    };
    const Case cases[] = {
        {"a UTF-8 name", root.path() / "Профиль" / "webview", true},
        // "Профиль" in CP1251, as a home folder of a legacy system may be named.
        {"a name in a legacy encoding", root.path() / "\xcf\xf0\xee\xf4\xe8\xeb\xfc" / "share" / "webview", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const WebsiteFolder site(c.folder);
        EXPECT_TRUE(sys::is_valid_utf8(site.name())) << site.name();
        if (c.named_as_is) {
            EXPECT_EQ(site.name(), c.folder.native());
        }

        // Another process, as the web view's own are, makes its folders and files through the name.
        const auto wrote = sys::run_captured(
            "/bin/sh", {"-c", R"(mkdir -p "$0/data/localstorage" && printf kept > "$0/data/localstorage/probe")",
                        site.name()});
        ASSERT_TRUE(wrote && wrote->exit_code == 0) << (wrote ? wrote->err : wrote.error());
        EXPECT_EQ(test::read_text(c.folder / "data" / "localstorage" / "probe"), "kept");
        if (!c.named_as_is) {
            struct stat st{};
            ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u) << "made the user's alone, as set-up makes the data folder";
        }
    }
}

}  // namespace
}  // namespace lv::shell
