// Entry names an archive must never get written, in both builds: a drive, a stream or a root in any
// part of the name. Each stops the extraction with the archive's own refusal, and nothing of it or
// after it is written.
#include <gtest/gtest.h>

#include <set>

#include "tests/support/bytes.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/zip_builder.hpp"
#include "updater/package_folder.hpp"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;
using test::ZipItem;

TEST(ArchiveNames, ADriveAStreamOrARootInAnyPartIsRefused) {
    struct Case {
        ZipItem item;
        const char* text;
    };
    const char* kPath = "invalid Zip archive: Invalid file path";
    const char* kLink = "invalid Zip archive: Invalid symbolic link target";
    const Case cases[] = {
        {{"x/D:./evil5.txt", "evil"}, kPath},
        {{"x/D:./sub/evil6.txt", "evil"}, kPath},
        {{"x/D:../evil8.txt", "evil"}, kPath},
        {{"x/D:./setup.exe", "MZ"}, kPath},
        {{"x/D:./made/"}, kPath},
        {{"x\\d:\\evil.txt", "evil"}, kPath},
        {{"x/D:", "evil"}, kPath},
        {{"x/setup.exe:stream", "evil"}, kPath},
        {{"x/a:b/c.txt", "evil"}, kPath},
        {{"C:/setup.exe", "MZ"}, kPath},
        {{"c:setup.exe", "MZ"}, kPath},
        {{"/tmp/setup.exe", "MZ"}, kPath},
        {{"\\setup.exe", "MZ"}, kPath},
        {{"x/..\\..\\setup.exe", "MZ"}, kPath},
        {ZipItem::link("x/D:./l", "."), kPath},
        {ZipItem::link("l", "x/D:./evil"), kLink},
        {ZipItem::link("l", "x/D:.."), kLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.name + (c.item.symlink ? " -> " + c.item.data : std::string()));
        lv::test::TempDir dir;
        const fs::path folder = dir / "package";
        fs::create_directories(folder);
        const auto zip = ZipBuilder::build({{"first.txt", "kept"}, {"x/"}, c.item, {"later.txt", "never"}});
        auto done = extract_zip_into(lv::test::bytes(zip), folder);
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().text, c.text);
        EXPECT_EQ(lv::test::tree(dir.path()), (std::set<std::string>{"package", "package/first.txt", "package/x"}));
    }
}

}  // namespace
}  // namespace lv::updater
