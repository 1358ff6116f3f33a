// The tray's image file, in a runtime folder that others may write to (the tests run as root:
// another user is nobody, 65534).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "shell/gtk/tray.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::shell {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    // This reads the whole file as bytes. A missing file gives an empty string, because the failed
    // stream yields an empty range.
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TrayImage, IsWrittenOnlyIntoAFolderOfThisUsersAloneAndNeverThroughALink) {
    lv::test::TempDir root;
    // The user's own document, which another user's links point at.
    const fs::path document = root / "document.txt";
    // Each case checks afterwards that this text is unchanged, proving nothing was written through
    // a link to it.
    std::ofstream(document) << "the user's own words";
    TrayIcon icon;
    icon.id = "main";
    icon.width = icon.height = 2;
    // A 2×2 image at 4 bytes a pixel makes 16 bytes, all 0xff.
    icon.rgba.assign(2 * 2 * 4, 0xff);
    // lchown changes the owner of a link itself rather than its target; the ASSERT returns only
    // from this lambda.
    const auto nobody = [](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), 65534, 65534), 0) << p; };
    struct Case {
        const char* name;
        std::function<void(const fs::path& dir)> plant;
        bool written;
    } cases[] = {
        {"no folder yet", [](const fs::path&) {}, true},
        {"this user's folder, a link at the image's name",
         [&](const fs::path& dir) {
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::owner_all);
             fs::create_symlink(document, dir / "tray-main.png");
         },
         true},
        {"another user's folder with that link",
         [&](const fs::path& dir) {
             fs::create_directory(dir);
             fs::permissions(dir, fs::perms::owner_all);
             fs::create_symlink(document, dir / "tray-main.png");
             nobody(dir / "tray-main.png");
             nobody(dir);
         },
         false},
        {"another user's link in the folder's place",
         [&](const fs::path& dir) {
             // The folder's path is a link to root, so writing through it would put tray-main.png
             // in root, which the check below rules out.
             fs::create_directory_symlink(root.path(), dir);
             nobody(dir);
         },
         false},
        // As an older version left it: closed, then used.
        {"this user's folder, open to others",
         [](const fs::path& dir) {
             fs::create_directory(dir);
             // The folder starts at mode 0777, yet the save must succeed and leave it at 0700, as
             // the checks at the end require.
             fs::permissions(dir, fs::perms::all);
         },
         true},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own numbered parent, such as root/0/net.lumenvault.vpn. The parent is
        // created here, and the folder itself is left for the case to plant.
        const fs::path dir = root / std::to_string(i++) / "net.lumenvault.vpn";
        fs::create_directories(dir.parent_path());
        c.plant(dir);
        const auto saved = save_tray_image(icon, dir, "tray-main");
        EXPECT_EQ(saved.has_value(), c.written) << c.name << ": " << (saved ? "" : saved.error());
        EXPECT_EQ(read_text(document), "the user's own words") << c.name;
        // No case may write through a folder link into root.
        EXPECT_FALSE(fs::exists(root / "tray-main.png")) << c.name;
        if (!c.written) continue;
        const fs::path file = dir / "tray-main.png";
        // symlink_status does not follow links, so a link planted at the image's name must have
        // been replaced by a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file))) << c.name;
        // A PNG file starts with byte 0x89 and then "PNG", so bytes 1 to 3 are compared.
        EXPECT_EQ(read_text(file).substr(1, 3), "PNG") << c.name;
        struct stat st{};
        ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
        // lstat checks the folder itself: mode 0700 and owned by this user, even in the case that
        // began at 0777.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.name;
        EXPECT_EQ(st.st_uid, ::getuid()) << c.name;
    }
}

}  // namespace
}  // namespace lv::shell
