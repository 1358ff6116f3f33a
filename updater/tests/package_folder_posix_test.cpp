/*
 * Exercises, on POSIX, the updater's package folder: making a uniquely named folder under a
 * temporary directory, writing a downloaded installer into it, and extracting a ZIP archive into
 * it while choosing the top-level installer. Most tests build an archive in memory with
 * ZipBuilder, sometimes altering its bytes, and pass it through extract_package_archive via the
 * fixture. They then check both the returned InstallerRecord or UpdateError text and the exact
 * tree left on disk. Each case first empties temp(), because folder() expects exactly one package
 * folder in it. Tests that need partial writes or a killed process run the write in a forked child
 * with a file size limit, so the limit and the death stay there.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <regex>
#include <set>

#include "tests/support/bytes.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/package_folder.hpp"
#include "tests/support/files.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/zip_builder.hpp"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;
using test::ZipItem;
using test::ZipOptions;

using lv::test::bytes;

// Fixture whose temp() stands in as the system temporary directory; anything a test finds beside
// temp() under tmp_ has escaped the package folder.
class PackageFolder : public ::testing::Test {
protected:
    lv::test::TempDir tmp_;
    fs::path temp() const { return tmp_.path() / "temp"; }
    // The package folder is created inside temp(), so temp() must exist before any hand-over runs.
    void SetUp() override { fs::create_directories(temp()); }

    // Always passes the same name and version, so every folder made here matches the same name
    // pattern.
    std::expected<InstallerRecord, UpdateError> extract(const std::string& zip) {
        return extract_package_archive(bytes(zip), "Lumenvault VPN", "1.3.0", temp());
    }
    // The one package folder made under temp().
    fs::path folder() const {
        // With no folder this records a failure and returns an empty path, so later checks fail
        // rather than crash.
        std::vector<fs::path> dirs;
        for (auto& e : fs::directory_iterator(temp())) dirs.push_back(e.path());
        EXPECT_EQ(dirs.size(), 1u);
        return dirs.empty() ? fs::path() : dirs[0];
    }
};

TEST_F(PackageFolder, FolderNamesDifferOnlyInTheirRandomEnd) {
    // Two calls with identical inputs must not collide: the random six-character end is the only
    // thing that tells them apart.
    auto a = make_package_folder("Lumenvault VPN", "1.3.0", temp());
    auto b = make_package_folder("Lumenvault VPN", "1.3.0", temp());
    ASSERT_TRUE(a && b);
    // The dots in the version are escaped so they match only literal dots.
    const std::regex name("Lumenvault VPN-1\\.3\\.0-updater-[A-Za-z0-9]{6}");
    EXPECT_TRUE(std::regex_match(a->filename().string(), name)) << *a;
    EXPECT_TRUE(std::regex_match(b->filename().string(), name)) << *b;
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(fs::is_directory(*a) && fs::is_empty(*a));
}

TEST_F(PackageFolder, UnusableTemporaryFolderIsReportedWithItsPath) {
    // A plain file stands where the temporary directory should be, so creating a folder beneath it
    // fails. The error text must still carry the full attempted path, random end included.
    test::write_file(tmp_.path() / "plain-file", "x");
    auto r = make_package_folder("Lumenvault VPN", "1.3.0", tmp_.path() / "plain-file");
    ASSERT_FALSE(r);
    const std::regex text("Not a directory \\(os error 20\\) at path \".*/plain-file/Lumenvault VPN-1\\.3\\.0-updater-[A-Za-z0-9]{6}\"");
    EXPECT_TRUE(std::regex_match(r.error().text, text)) << r.error().text;
}

TEST_F(PackageFolder, PackageFileIsWrittenWholeAndRemovedWithItsHandle) {
    // Over 100,000 bytes, so a short or partial write would show up in the content check.
    const std::string package = "MZ" + std::string(100000, '\x5a');
    for (const char* suffix : {".exe", ".msi"}) {
        auto rec = write_package_file(bytes(package), "Lumenvault VPN", "1.3.0", suffix, temp());
        ASSERT_TRUE(rec) << rec.error().text;
        const bool msi = std::string(suffix) == ".msi";
        EXPECT_EQ(rec->type, msi ? InstallerType::Msi : InstallerType::Nsis);
        std::string path = rec->path;
        // Only the .msi record wraps its path in double quotes; they are stripped here before the
        // path is used on disk.
        if (msi) {
            ASSERT_TRUE(path.size() > 2 && path.front() == '"' && path.back() == '"') << path;
            path = path.substr(1, path.size() - 2);
        }
        EXPECT_EQ(fs::path(path).filename(), std::string("Lumenvault VPN-1.3.0-installer") + suffix);
        EXPECT_EQ(lv::test::read_text(path), package);
        // Dropping the removal handle deletes the written file but leaves its package folder in
        // place.
        rec->removal.reset();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_TRUE(fs::exists(fs::path(path).parent_path())) << "the folder stays";
    }
}

TEST_F(PackageFolder, ArchiveIsExtractedAndItsTopLevelInstallerChosen) {
    struct Case {
        const char* name;
        ZipOptions options;
    };
    // The same entries are tried in four layouts: plain, ZIP64, bytes before the archive, and a
    // long stub with an archive comment. The tree must come out the same each time.
    const Case cases[] = {
        {"plain", {}},
        {"zip64", {.zip64 = true}},
        {"data in front", {.prefix = "PK00"}},
        {"stub and comment", {.prefix = std::string(300, 'S'), .comment = "release build"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp());
        fs::create_directories(temp());
        // The entry "./a/./b/../c.txt" must land as a/c.txt, with no folder b made along the way.
        auto zip = ZipBuilder::build({{"docs/"}, {"docs/readme.txt", "read me"}, {"setup.exe", "MZ installer"},
                                      {"./a/./b/../c.txt", "normalised"}},
                                     c.options);
        auto rec = extract(zip);
        ASSERT_TRUE(rec) << rec.error().text;
        EXPECT_EQ(rec->type, InstallerType::Nsis);
        EXPECT_EQ(fs::path(rec->path), folder() / "setup.exe");
        EXPECT_FALSE(rec->removal) << "extracted installers are never removed";
        EXPECT_EQ(lv::test::tree(folder()), (std::set<std::string>{"a", "a/c.txt", "docs", "docs/readme.txt", "setup.exe"}));
        EXPECT_EQ(lv::test::read_text(folder() / "docs/readme.txt"), "read me");
        EXPECT_EQ(lv::test::read_text(folder() / "a/c.txt"), "normalised");
    }
}

// An installer found in an archive is quoted just like a written .msi file.
TEST_F(PackageFolder, MsiInArchiveIsQuoted) {
    auto rec = extract(ZipBuilder::build({{"product.msi", std::string("\xD0\xCF\x11\xE0", 4)}}));
    ASSERT_TRUE(rec) << rec.error().text;
    EXPECT_EQ(rec->type, InstallerType::Msi);
    const std::string quoted = std::string("\"").append((folder() / "product.msi").string()).append("\"");
    EXPECT_EQ(rec->path, quoted);
}

TEST_F(PackageFolder, NoTopLevelInstaller) {
    // No case has a usable installer. One sits only in a subfolder; one differs only in letter
    // case; one has an extra suffix; one archive is empty. The last two have a folder named like
    // an installer, directly or through a link.
    const std::vector<std::vector<ZipItem>> archives = {
        {{"bin/setup.exe", "MZ"}, {"readme.txt", "x"}},
        {{"SETUP.EXE", "MZ"}},
        {{"setup.exe.txt", "MZ"}},
        {},
        // Folders named like installers, by an entry or through a link: opened, never run.
        {{"aaa.exe/"}, {"aaa.exe/readme.txt", "x"}},
        {{"v1/"}, {"v1/a.txt", "x"}, ZipItem::link("setup.exe", "v1")},
    };
    for (const auto& items : archives) {
        fs::remove_all(temp());
        fs::create_directories(temp());
        auto rec = extract(ZipBuilder::build(items));
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().text, "binary for the current target not found in the archive");
        // Extraction completes before the installer search fails, so the extracted entries stay.
        // For the empty archive this is 0 >= 0.
        EXPECT_EQ(lv::test::tree(folder()).size() >= items.size(), true) << "extracted files stay";
    }
}

TEST_F(PackageFolder, TheInstallerIsAFileBesideFoldersNamedLikeOne) {
    // The candidates are two folders named like installers, a link to a folder, and a nested .exe.
    // Only zzz.exe is a regular file at the top level, so it is chosen.
    auto rec = extract(ZipBuilder::build({{"aaa.exe/"}, {"aaa.exe/readme.txt", "x"}, {"bbb.msi/"},
                                          {"v1/real.exe", "MZ"}, ZipItem::link("ccc.exe", "v1"), {"zzz.exe", "MZ"}}));
    ASSERT_TRUE(rec) << rec.error().text;
    EXPECT_EQ(fs::path(rec->path), folder() / "zzz.exe");
}

TEST_F(PackageFolder, RefusedEntriesStopTheExtraction) {
    // The third field is the compression method (8, deflate) and the fourth the general purpose
    // flags (bit 0, encryption). The fifth overrides the stored CRC.
    auto deflated = ZipItem{"setup.exe", "\x03\x00", 8};
    auto encrypted = ZipItem{"setup.exe", "MZ", 0, 1};
    auto bad_crc = ZipItem{"setup.exe", "MZ", 0, 0, 0x12345678};
    struct Case {
        const char* name;
        ZipItem item;
        const char* text;
    };
    const Case cases[] = {
        {"deflate", deflated, "unsupported Zip archive: Compression method not supported"},
        {"encrypted", encrypted, "unsupported Zip archive: Password required to decrypt file"},
        {"bad crc", bad_crc, "i/o error"},
        {"climbing", {"../setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"climbing later", {"a/../../setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"climbing with backslashes", {"a\\..\\..\\setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"absolute", {"/tmp/setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"root backslash", {"\\setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"drive", {"C:/setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"drive relative", {"c:setup.exe", "MZ"}, "invalid Zip archive: Invalid file path"},
        {"nul", {std::string("setup\0.exe", 10), "MZ"}, "invalid Zip archive: Invalid file path"},
        {"the folder itself", {"a/..", "MZ"}, "invalid Zip archive: Invalid file path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(tmp_.path() / "temp");
        fs::create_directories(temp());
        // Every refused entry sits between two plain files, which shows extraction stops at it in
        // archive order.
        auto rec = extract(ZipBuilder::build({{"first.txt", "kept"}, c.item, {"later.txt", "never"}}));
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().text, c.text);
        // What came before stays; the refused entry and everything after it are not written.
        EXPECT_EQ(lv::test::tree(folder()), std::set<std::string>{"first.txt"});
        // Searched under all of tmp_, because climbing or absolute names would land outside the
        // package folder.
        EXPECT_EQ(lv::test::tree(tmp_.path()).count("setup.exe"), 0u);
    }
}

TEST_F(PackageFolder, BrokenArchives) {
    auto good = ZipBuilder::build({{"setup.exe", "MZ"}});
    std::string bad_cd = good;
    // Corrupts the first central directory header's signature; the end record still points at it.
    bad_cd[bad_cd.find("PK\x01\x02")] = 'X';
    std::string bad_local = good;
    // Breaks the real local header's signature while the prepended signature keeps the start
    // looking like a ZIP.
    bad_local[0] = 'X';
    bad_local.insert(0, "PK\x03\x04");  // still a ZIP by its first bytes, offsets now wrong
    struct Case {
        const char* name;
        std::string zip;
        const char* text;
    };
    const Case cases[] = {
        {"no end record", "PK\x03\x04 not really an archive", "invalid Zip archive: Could not find central directory end"},
        {"multi-disk", ZipBuilder::build({{"setup.exe", "MZ"}}, {.disk = 1}),
         "unsupported Zip archive: Support for multi-disk files is not implemented"},
        {"central header", bad_cd, "invalid Zip archive: Invalid Central Directory header"},
        {"truncated", good.substr(0, good.size() - 30), "invalid Zip archive: Could not find central directory end"},
        {"local header", bad_local, "invalid Zip archive: Invalid local file header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(temp());
        fs::create_directories(temp());
        auto rec = extract(c.zip);
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().text, c.text);
        // The folder is made before parsing starts, and it stays, empty, when the archive is
        // refused.
        EXPECT_TRUE(fs::is_empty(folder())) << "the folder is made first and stays";
    }
}

// Central directory entries that name bytes another entry already uses: the same local header many
// times (a small archive writing its one entry hundreds of times) or one inside another's data.
TEST_F(PackageFolder, EntriesWhoseBytesOverlapAreRefused) {
    // Points the central directory's n-th entry at another local header offset.
    auto point = [](std::string zip, int n, std::uint32_t offset) {
        // Walks from the first central directory header to the n-th by its signature.
        std::size_t at = zip.find("PK\x01\x02");
        for (int i = 0; i < n; ++i) at = zip.find("PK\x01\x02", at + 1);
        // Writes the 4-byte little-endian field at offset 42 of a central directory header, which
        // the ZIP format defines as the local header's offset.
        for (int b = 0; b < 4; ++b) zip[at + 42 + b] = static_cast<char>((offset >> (8 * b)) & 0xFF);
        return zip;
    };
    const std::string payload(10'000, 'p');
    std::vector<ZipItem> copies;
    for (int i = 0; i < 300; ++i) copies.push_back({"copy" + std::to_string(i) + ".bin", payload});
    std::string same = ZipBuilder::build(copies);
    // All 300 entries then read the first local header, so one stored copy would be written 300
    // times.
    for (int i = 1; i < 300; ++i) same = point(same, i, 0);
    // An entry whose data is a whole stored entry of its own, named again by the directory.
    const std::string inner_zip = ZipBuilder::build({{"setup.exe", "MZ inner"}});
    // Keeps everything before the inner central directory: the inner entry's local header and its
    // data.
    const std::string inner_local = inner_zip.substr(0, inner_zip.find("PK\x01\x02"));
    std::string nested = ZipBuilder::build({{"outer.bin", inner_local}, {"setup.exe", "MZ inner"}});
    // A local header has 30 fixed bytes followed by the name. With no extra field, this offset is
    // the start of outer.bin's data, where the inner local header sits.
    nested = point(nested, 1, static_cast<std::uint32_t>(30 + std::string("outer.bin").size()));

    for (const auto& [name, zip] : {std::pair{"one header named 300 times", same}, std::pair{"one inside another", nested}}) {
        SCOPED_TRACE(name);
        fs::remove_all(temp());
        fs::create_directories(temp());
        auto rec = extract(zip);
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().text, "invalid Zip archive: Overlapping entries");
        // Overlaps are detected before any entry is written.
        EXPECT_TRUE(fs::is_empty(folder())) << "nothing is written";
    }
    // Entries side by side, as every writer lays them out, are read as before.
    ASSERT_TRUE(extract(ZipBuilder::build({{"a.bin", payload}, {"setup.exe", "MZ"}})));
}

TEST_F(PackageFolder, LinksStayInsideHoweverTheyChain) {
    struct Case {
        const char* name;
        std::vector<ZipItem> items;
        bool ok;
    };
    // The "ok" cases must extract. Every other case must fail with the link-target text, however
    // the link reaches outside: directly, through another link, through a loop, or through a
    // folder made by way of a link.
    const Case cases[] = {
        {"sibling folder", {{"v1/lib.dll", "x"}, ZipItem::link("current", "v1"), {"setup.exe", "MZ"}}, true},
        {"up then down", {{"a/x"}, {"b/y"}, ZipItem::link("a/to-b", "../b/y"), {"setup.exe", "MZ"}}, true},
        {"climbing", {ZipItem::link("out", "../outside")}, false},
        {"absolute", {ZipItem::link("out", "/tmp")}, false},
        {"drive", {ZipItem::link("out", "C:\\Windows")}, false},
        {"through a link to the root", {ZipItem::link("x", "."), ZipItem::link("y", "x/../outside")}, false},
        {"link under a link", {{"sub/"}, ZipItem::link("a", "sub"), ZipItem::link("a/b", "../../outside")}, false},
        {"loop", {ZipItem::link("l1", "l2"), ZipItem::link("l2", "l1")}, false},
        {"deep chain out", {{"d/e/"}, ZipItem::link("d/e/up", "../.."), ZipItem::link("esc", "d/e/up/..")}, false},
        // sub/b really is a link to the folder, so esc leads out, and folders under sub/b/esc would be
        // made outside.
        {"link in a linked folder",
         {{"sub/"}, ZipItem::link("a", "sub"), ZipItem::link("a/b", ".."), ZipItem::link("esc", "sub/b/..")},
         false},
        {"folders made through links",
         {{"sub/"}, ZipItem::link("a", "sub"), ZipItem::link("a/b", ".."), ZipItem::link("esc", "sub/b/.."),
          ZipItem::link("sub/b/esc/evil/q", ".")},
         false},
        // A folder entry with a link's mode is a plain folder, so p/.. does not lead back down.
        {"folder entry with a link mode",
         {{"d/e/"}, ZipItem::link("d/e/up", "../.."), ZipItem::link("p/", "q/r"),
          ZipItem::link("esc", "d/e/up/p/../..")},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears all of tmp_, not only temp(), so a link made outside by an earlier case cannot
        // hide in this one's count.
        fs::remove_all(tmp_.path());
        fs::create_directories(temp());
        auto rec = extract(ZipBuilder::build(c.items));
        if (c.ok) {
            ASSERT_TRUE(rec) << rec.error().text;
        } else {
            ASSERT_FALSE(rec);
            EXPECT_EQ(rec.error().text, "invalid Zip archive: Invalid symbolic link target");
        }
        // Nothing outside the package folder, and no link at all unless the archive was accepted.
        EXPECT_EQ(lv::test::tree(tmp_.path() / "temp").size(), lv::test::tree(folder()).size() + 1);
        if (!c.ok) {
            // lv::test::tree marks links with a trailing '@', as in "current@" below; a rejected
            // archive must leave none.
            for (const auto& p : lv::test::tree(folder())) EXPECT_NE(p.back(), '@') << p;
        }
    }
    // The accepted links point where they said.
    fs::remove_all(tmp_.path());
    fs::create_directories(temp());
    ASSERT_TRUE(extract(ZipBuilder::build({{"v1/lib.dll", "x"}, ZipItem::link("current", "v1"), {"setup.exe", "MZ"}})));
    // The link keeps the relative target text from the archive.
    EXPECT_EQ(fs::read_symlink(folder() / "current"), "v1");
    EXPECT_EQ(lv::test::read_text(folder() / "current/lib.dll"), "x");
}

TEST_F(PackageFolder, LinksThatCannotBeMadeLeaveNoneLeadingOut) {
    // Each archive's links would all lead inside if the last link at a place were the one made; only
    // the first can be, and esc would then lead out of the folder.
    struct Case {
        std::vector<ZipItem> items;
        const char* text;
    };
    // Each archive names one place twice. The later link cannot replace the earlier, so whether
    // the archive is refused by its link check or by an i/o error depends on which one was made.
    const Case cases[] = {
        {{{"d/e/"}, ZipItem::link("d/e/up", "../.."), ZipItem::link("esc", "d/e/up/.."), ZipItem::link("d/e/up", "x")},
         "invalid Zip archive: Invalid symbolic link target"},
        {{{"d/e/"}, ZipItem::link("d/e/up", "x"), ZipItem::link("d/e/up", "../.."), ZipItem::link("esc", "d/e/up/..")},
         "i/o error"},
        {{{"d/e/"}, {"p/"}, ZipItem::link("d/e/up", "../.."), ZipItem::link("esc", "d/e/up/p/../.."),
          ZipItem::link("p", "q/r")},
         "i/o error"},
    };
    for (const auto& c : cases) {
        fs::remove_all(tmp_.path());
        fs::create_directories(temp());
        auto rec = extract(ZipBuilder::build(c.items));
        ASSERT_FALSE(rec);
        EXPECT_EQ(rec.error().text, c.text);
        // Canonical so the comparison below sees through any link in the temporary path itself.
        const fs::path root = fs::canonical(folder());
        EXPECT_EQ(lv::test::tree(temp()).size(), lv::test::tree(root).size() + 1);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink()) continue;
            // weakly_canonical follows each link's chain. An empty result is the package folder
            // itself; a leading ".." lies outside it; both are counted as failures.
            const auto rel = fs::weakly_canonical(it->path()).lexically_relative(root);
            EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << it->path() << " leads to " << rel;
        }
    }
}

TEST_F(PackageFolder, HalfWrittenFilesDoNotStay) {
    // A file size limit makes the writes fail part way, as a full disk would; the hand-over runs in a
    // child so the limit stays there.
    const std::string package = "MZ" + std::string(8000, 'x');
    pid_t pid = fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // 4096 bytes is below the 8002-byte package, so both writes fail part way.
        rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto file = write_package_file(bytes(package), "Lumenvault VPN", "1.3.0", ".exe", temp());
        auto zip = extract(ZipBuilder::build({{"first.txt", "kept"}, {"setup.exe", package}}));
        // Expectations inside the forked child would not reach the parent's report, so the child
        // reports through its exit code.
        const bool ok = !file && file.error().text.starts_with("File too large (os error 27) at path ") && !zip &&
                        zip.error().text == "i/o error";
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writes did not fail with their texts";
    std::set<std::string> left;
    // The child made two package folders; across both, only the complete first.txt may remain.
    for (const auto& folder : fs::directory_iterator(temp())) {
        for (const auto& p : lv::test::tree(folder.path())) left.insert(p);
    }
    EXPECT_EQ(left, std::set<std::string>{"first.txt"});
}

// The process may end during a write: the first of two hand-over starts ends it while the other
// writes. A file size limit whose signal ends the process part way stands for that.
TEST_F(PackageFolder, AWriteCutByTheProcessEndLeavesNothingUnderTheFilesName) {
    const std::string package = "MZ" + std::string(8000, 'x');
    struct Case {
        const char* what;
        std::function<void()> write;
        const char* name;
    };
    const Case cases[] = {
        {"package file", [&] { (void)write_package_file(bytes(package), "Lumenvault VPN", "1.3.0", ".exe", temp()); },
         "Lumenvault VPN-1.3.0-installer.exe"},
        {"extracted file", [&] { (void)extract(ZipBuilder::build({{"first.txt", "kept"}, {"setup.exe", package}})); },
         "setup.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(temp());
        fs::create_directories(temp());
        pid_t pid = fork();
        if (pid == 0) {
            ::signal(SIGXFSZ, SIG_DFL);
            // A zero core size keeps the deliberate kill from leaving a core file.
            rlimit no_core{0, 0}, limit{4096, 4096};
            ::setrlimit(RLIMIT_CORE, &no_core);
            ::setrlimit(RLIMIT_FSIZE, &limit);
            c.write();
            ::_exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // The child must die by the limit's signal; a normal exit would mean the write never
        // crossed 4096 bytes.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not cut short";
        // After the process dies mid-write, no file may exist under the final name.
        EXPECT_FALSE(fs::exists(folder() / c.name)) << "a part of the file stays under its name";
    }
}

TEST_F(PackageFolder, FilesAreNeverWrittenThroughLinks) {
    // The link comes first in the archive, but links are made after every file: the file lands in a
    // real folder, and the link then has no place to go.
    fs::create_directories(tmp_.path() / "elsewhere");
    // Writing d/setup.exe makes d a real folder. The link d, made later, then finds its place
    // taken and fails with an i/o error.
    auto rec = extract(ZipBuilder::build({ZipItem::link("d", "sub"), {"sub/"}, {"d/setup.exe", "MZ"}}));
    ASSERT_FALSE(rec);
    EXPECT_EQ(rec.error().text, "i/o error");
    EXPECT_TRUE(fs::is_regular_file(folder() / "d/setup.exe"));
    EXPECT_FALSE(fs::is_symlink(folder() / "d"));
    // sub is the link's target; it stays empty because nothing was written through the link.
    EXPECT_TRUE(fs::is_empty(folder() / "sub"));
}

TEST_F(PackageFolder, ArchivesOfAStandardWriter) {
    // Seeds of the extraction fuzzer, written by Python's zipfile: plain, with a link, and ZIP64.
    const fs::path seeds = fs::path(LV_SOURCE_DIR) / "fuzz/corpus/zip_fuzz";
    struct Case {
        const char* file;
        const char* installer;
        std::set<std::string> tree;
    };
    const Case cases[] = {
        {"plain.zip", "setup.exe", {"docs", "docs/readme.txt", "setup.exe"}},
        {"links.zip", "setup.msi", {"current@", "setup.msi", "v1", "v1/lib.dll"}},
        {"zip64.zip", "big.exe", {"big.exe"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        fs::remove_all(temp());
        fs::create_directories(temp());
        auto rec = extract(lv::test::read_text(seeds / c.file));
        ASSERT_TRUE(rec) << rec.error().text;
        // Only the prefix is compared, because a .msi path ends with its closing quote.
        EXPECT_EQ(fs::path(rec->path).filename().string().substr(0, std::strlen(c.installer)), c.installer);
        EXPECT_EQ(lv::test::tree(folder()), c.tree);
    }
}

TEST_F(PackageFolder, Cp437AndUtf8Names) {
    // The name without the UTF-8 flag (bit 11 of the general purpose flags) must be read as CP437,
    // and the flagged name taken as UTF-8 unchanged.
    auto rec = extract(ZipBuilder::build({{"caf\x82.txt", "cp437"},
                                          ZipItem{"файл.txt", "utf8", 0, 1 << 11},
                                          {"setup.exe", "MZ"}}));
    ASSERT_TRUE(rec) << rec.error().text;
    EXPECT_EQ(lv::test::read_text(folder() / "café.txt"), "cp437");
    EXPECT_EQ(lv::test::read_text(folder() / "файл.txt"), "utf8");
}

}  // namespace
}  // namespace lv::updater
