/*
 * Exercises, on a POSIX build, the updater's choice of package kind from leading bytes, its two
 * argument-quoting schemes, the installer command line for each install mode, and the whole
 * install_package hand-over. The hand-over tests fork. The child runs install_package against a
 * simulated ShellExecuteW whose state folder is named by LV_WINSIM_STATE and whose calls land as
 * JSON lines in journal.jsonl there. The parent waits, then reads back the journal, a clean-up
 * marker and any failure text. A hand-over that works ends the child with code 0, while
 * install_package coming back shows as the child's own code 3.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "engine/src/sys/json.hpp"
#include "tests/support/bytes.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/installer_handover.hpp"
#include "tests/support/files.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/zip_builder.hpp"
#include "winsim/state.hpp"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;

using lv::test::bytes;

// The table fixes the boundaries: "MZ" is enough for Executable but "M" is not; "PK" plus any of
// three byte pairs is Zip, while "PK\x01\x02" and a cut-off "PK\x03" are not; the eight-byte
// header is Msi, one byte short is not. A zip signature after other bytes still counts
// ("PK00PK\x03\x04").
TEST(PackageKind, ToldByFirstBytes) {
    struct Case {
        std::string head;
        std::optional<PackageKind> kind;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"M", std::nullopt},
        {"MZ", PackageKind::Executable},
        {"MZ\x90", PackageKind::Executable},
        {"PK\x03\x04", PackageKind::Zip},
        {"PK\x05\x06", PackageKind::Zip},
        {"PK\x07\x08", PackageKind::Zip},
        {"PK00PK\x03\x04", PackageKind::Zip},
        {"PK00PK\x03", std::nullopt},
        {"PK\x03", std::nullopt},
        {"PK\x01\x02", std::nullopt},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", PackageKind::Msi},
        {"\xD0\xCF\x11\xE0\xA1\xB1\x1A", std::nullopt},
        {"#!/bin/sh\n", std::nullopt},
        {"\x89PNG\r\n\x1a\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(package_kind(bytes(c.head)), c.kind) << c.head;
}

TEST(InstallerQuoting, Nsis) {
    struct Case {
        std::string arg, quoted;
    };
    const Case cases[] = {
        {"--minimized", "--minimized"},
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"a\tb", "\"a\tb\""},
        {"/flag", "\"/flag\""},
        {"C:\\Temp\\a b\\", "\"C:\\Temp\\a b\\\\\""},
        {"C:\\plain\\", "C:\\plain\\"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b"},
        {"x\\\\", "x\\\\"},
        {"\xff", "\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_nsis_argument(c.arg), c.quoted) << c.arg;
}

// Only a space or a quote forces wrapping here, not a tab; the wrap is a doubled quote pair on
// each side and each inner quote becomes four. In "--k=a b" only the part after '=' is wrapped,
// while "k=a b" is wrapped whole; the empty argument becomes four quotes.
TEST(InstallerQuoting, MsiProperty) {
    struct Case {
        std::string arg, quoted;
    };
    const Case cases[] = {
        {"", "\"\"\"\""},
        {"--minimized", "--minimized"},
        {"a\tb", "a\tb"},
        {"--k=a b", "--k=\"\"a b\"\""},
        {"a b", "\"\"a b\"\""},
        {"-x", "-x"},
        {"say \"hi\"", "\"\"say \"\"\"\"hi\"\"\"\"\"\""},
        {"-k=\"v\"", "-k=\"\"\"\"\"\"v\"\"\"\"\"\""},
        {"k=a b", "\"\"k=a b\"\""},
        {"\xff a", "\"\"\xEF\xBF\xBD a\"\""},
    };
    for (const auto& c : cases) EXPECT_EQ(quote_msi_property_argument(c.arg), c.quoted) << c.arg;
}

// NSIS starts the installer itself: Passive adds /P /R, Quiet /S /R and BasicUi nothing before
// /UPDATE /ARGS, then the current arguments after the first in NSIS quoting, then the extras. MSI
// goes through msiexec.exe, under System32 of the given system root or bare without one, with the
// record's path as is after /i, and the remaining arguments MSI-quoted inside LAUNCHAPPARGS.
TEST(InstallerLaunch, CommandLinesForEveryMode) {
    InstallerRecord nsis{InstallerType::Nsis, "/tmp/p/Lumenvault VPN-1.3.0-installer.exe", std::nullopt};
    InstallerRecord msi{InstallerType::Msi, "\"/tmp/p/Lumenvault VPN-1.3.0-installer.msi\"", std::nullopt};
    const std::vector<std::string> bare = {"/opt/lv/lumenvault-vpn"};
    const std::vector<std::string> none;
    const std::vector<std::string> with_args = {"/opt/lv/lumenvault-vpn", "--minimized", "C:\\Temp\\a b\\"};
    struct Case {
        const InstallerRecord* installer;
        InstallMode mode;
        const std::vector<std::string>* args;
        std::vector<std::string> extra;
        std::optional<std::string> system_root;
        std::string program, parameters;
    };
    const Case cases[] = {
        {&nsis, InstallMode::Passive, &bare, {}, "C:\\Windows", nsis.path, "/P /R /UPDATE /ARGS"},
        {&nsis, InstallMode::Quiet, &bare, {}, std::nullopt, nsis.path, "/S /R /UPDATE /ARGS"},
        {&nsis, InstallMode::BasicUi, &bare, {}, std::nullopt, nsis.path, "/UPDATE /ARGS"},
        {&nsis, InstallMode::Passive, &with_args, {"/D=x"}, std::nullopt, nsis.path,
         "/P /R /UPDATE /ARGS --minimized \"C:\\Temp\\a b\\\\\" /D=x"},
        {&nsis, InstallMode::Passive, &none, {}, std::nullopt, nsis.path, "/P /R /UPDATE /ARGS"},
        {&msi, InstallMode::Passive, &bare, {}, "C:\\Windows", "C:\\Windows\\System32\\msiexec.exe",
         "/i " + msi.path + " /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {&msi, InstallMode::Quiet, &bare, {}, std::nullopt, "msiexec.exe",
         "/i " + msi.path + " /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {&msi, InstallMode::BasicUi, &with_args, {"REBOOT=R"}, std::nullopt, "msiexec.exe",
         "/i " + msi.path + " /qb+ /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--minimized \"\"C:\\Temp\\a b\\\"\"\""},
    };
    for (const auto& c : cases) {
        auto launch = installer_launch(*c.installer, c.mode, *c.args, c.extra, c.system_root);
        EXPECT_EQ(launch.program, c.program);
        EXPECT_EQ(launch.parameter_text(), c.parameters);
    }
}

// Four heads with no recognized kind get the same refusal, and the hook flag shows that no failure
// here reaches the before_exit clean-up.
TEST(InstallPackage, RefusedPackagesMakeNoFolder) {
    lv::test::TempDir tmp;
    AvailableUpdate update;
    update.facility.program.app_name = "Lumenvault VPN";
    update.version = "1.3.0";
    update.facility.temp_folder = tmp.path();
    bool hook = false;
    update.facility.program.before_exit = [&] { hook = true; };
    for (std::string package : {std::string(), std::string("M"), std::string("hello, text"), std::string("PK\x01\x02")}) {
        EXPECT_EQ(install_package(update, bytes(package)).text, "invalid updater binary format");
    }
    // An archive without an installer fails after its folder is made, still before the clean-up.
    EXPECT_EQ(install_package(update, bytes(test::ZipBuilder::build({{"readme.txt", "x"}}))).text,
              "binary for the current target not found in the archive");
    EXPECT_FALSE(hook);
    // One entry: the folder the zip attempt made, so the refused packages left nothing.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// What the forked child left: exit_code stays -1 unless the child exited normally, and hook_marker
// tells whether the clean-up ran before or after the start was journaled.
struct ChildResult {
    int exit_code = -1;
    std::vector<lv::sys::Json> journal;
    std::string hook_marker;
    std::string failure;  // what install_package answered, when it came back
};

// Runs the hand-over in a child process, as the installation would run it, and reads what it left.
ChildResult hand_over_in_child(const fs::path& root, const std::string& package, std::vector<std::string> args,
                               bool system_root, bool refuse_start = false) {
    const fs::path state = root / "winsim", temp = root / "temp", marker = root / "hook", failure = root / "failure";
    // Set before the fork, so the simulated ShellExecuteW in the child refuses the start.
    if (refuse_start) winsim::fail_always(state, "ShellExecuteW");
    fs::create_directories(temp);
    pid_t pid = fork();
    // Child only: the environment changes and the hand-over act on the copy, never on the test
    // runner itself.
    if (pid == 0) {
        ::setenv("LV_WINSIM_STATE", state.c_str(), 1);
        if (system_root) ::setenv("SYSTEMROOT", "C:\\Windows", 1);
        else ::unsetenv("SYSTEMROOT");
        AvailableUpdate update;
        update.facility.program.app_name = "Lumenvault VPN";
        update.version = "1.3.0";
        update.facility.temp_folder = temp;
        update.facility.program.current_args = std::move(args);
        update.facility.program.before_exit = [&] {
            // The clean-up follows the start: the start is in the journal already.
            test::write_file(marker, fs::exists(state / "journal.jsonl") ? "after" : "before");
        };
        // Reached only when install_package returns; its text goes to a file for the parent, and
        // _exit skips atexit handlers and static destructors in this copy of the runner.
        test::write_file(failure, install_package(update, bytes(package)).text);
        ::_exit(3);  // not reached when the hand-over works
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ChildResult r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    for (const auto& line : test::lines(lv::test::read_text(state / "journal.jsonl")))
        r.journal.push_back(*lv::sys::parse_json(line));
    r.hook_marker = lv::test::read_text(marker);
    r.failure = lv::test::read_text(failure);
    return r;
}

// A bare "MZ" package is started as an NSIS installer: the clean-up sees the journal already
// written, and the trailing backslash is doubled inside quotes.
TEST(InstallPackage, NsisInstallerIsStartedAndTheProcessEnds) {
    lv::test::TempDir tmp;
    auto r = hand_over_in_child(tmp.path(), "MZ", {"/opt/lv/lumenvault-vpn", "--minimized", "C:\\Temp\\a b\\"}, true);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.hook_marker, "after");
    ASSERT_EQ(r.journal.size(), 1u);
    const auto& call = r.journal[0];
    EXPECT_EQ(call["tool"], "ShellExecuteW");
    EXPECT_EQ(call["verb"], "open");
    EXPECT_EQ(call["show"], 5);
    EXPECT_TRUE(call["directory"].is_null());
    EXPECT_EQ(call["parameters"], "/P /R /UPDATE /ARGS --minimized \"C:\\Temp\\a b\\\\\"");
    fs::path file = call["file"].get<std::string>();
    EXPECT_EQ(file.filename(), "Lumenvault VPN-1.3.0-installer.exe");
    // The installer is written one folder below the temporary folder.
    EXPECT_EQ(file.parent_path().parent_path(), tmp.path() / "temp");
    EXPECT_EQ(lv::test::read_text(file), "MZ") << "the installer stays for the installer to run";
}

TEST(InstallPackage, MsiGoesToTheWindowsInstaller) {
    const std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi body", 17);
    // SYSTEMROOT in the child decides between the full msiexec path and the bare name.
    for (bool system_root : {true, false}) {
        lv::test::TempDir tmp;
        auto r = hand_over_in_child(tmp.path(), msi, {"/opt/lv/lumenvault-vpn"}, system_root);
        EXPECT_EQ(r.exit_code, 0);
        ASSERT_EQ(r.journal.size(), 1u);
        EXPECT_EQ(r.journal[0]["file"], system_root ? "C:\\Windows\\System32\\msiexec.exe" : "msiexec.exe");
        const std::string params = r.journal[0]["parameters"];
        EXPECT_TRUE(params.starts_with("/i \"" + (tmp.path() / "temp").string())) << params;
        EXPECT_TRUE(params.ends_with("-installer.msi\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""))
            << params;
    }
}

// Declined elevation or a blocked file: the start fails, and the program must not end as if it had
// started the installer, nor go on without the tray and guard the clean-up would have dropped.
TEST(InstallPackage, AnInstallerThatWillNotStartIsAFailureAndTheProcessGoesOn) {
    lv::test::TempDir tmp;
    // The failed start is journaled once, and install_package returns without the clean-up.
    auto r = hand_over_in_child(tmp.path(), "MZ", {"/opt/lv/lumenvault-vpn"}, false, true);
    EXPECT_EQ(r.exit_code, 3) << "install_package came back";
    EXPECT_EQ(r.failure, "Operation canceled (os error 125)");
    EXPECT_EQ(r.hook_marker, "") << "no clean-up after a failed start";
    ASSERT_EQ(r.journal.size(), 1u) << "the start was tried once";
    EXPECT_EQ(r.journal[0]["parameters"], "/P /R /UPDATE /ARGS");
}

// The .exe entry is started though a text entry comes first.
TEST(InstallPackage, ZipPackageStartsItsInstaller) {
    lv::test::TempDir tmp;
    auto zip = test::ZipBuilder::build({{"notes.txt", "n"}, {"Lumenvault VPN setup.exe", "MZ..."}});
    auto r = hand_over_in_child(tmp.path(), zip, {"/opt/lv/lumenvault-vpn"}, false);
    EXPECT_EQ(r.exit_code, 0);
    ASSERT_EQ(r.journal.size(), 1u);
    EXPECT_EQ(fs::path(r.journal[0]["file"].get<std::string>()).filename(), "Lumenvault VPN setup.exe");
    EXPECT_EQ(r.journal[0]["parameters"], "/P /R /UPDATE /ARGS");
}

}  // namespace
}  // namespace lv::updater
