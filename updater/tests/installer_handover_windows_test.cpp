// The installer hand-over on Windows (under Wine here): the package lands in the folder
// GetTempPath2W names, ShellExecuteW starts it with the installer's command line, and the program
// ends with ExitProcess(0) after its clean-up.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "engine/src/sys/process.hpp"
#include "tests/support/temp_dir.hpp"
#include "updater/platform.hpp"
#include "tests/support/files.hpp"

namespace lv::updater {
namespace {

namespace fs = std::filesystem;

fs::path test_bin() { return sys::current_exe().value().parent_path(); }

// The installer runs on after the program has ended: wait for its record, with a bound.
bool wait_for_file(const fs::path& p) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(p)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
    return found;
}

}  // namespace

TEST(WindowsHandOver, TemporaryFolderIsTheSystemsOwn) {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    ASSERT_GT(n, 0u);
    EXPECT_EQ(platform::temp_folder(), fs::absolute(fs::path(std::wstring(buffer, n))));
}

TEST(WindowsHandOver, InstallerIsStartedThroughTheShellWithItsCommandLine) {
    lv::test::TempDir dir;
    // A temporary folder with Cyrillic letters and an apostrophe, as a user's profile may have.
    const fs::path temp = dir.path() / fs::u8path("Временные 'файлы'");
    fs::create_directories(temp);
    const fs::path package = dir / "package.bin", marker = dir / "marker", record = dir / "record.txt";
    fs::copy_file(test_bin() / "lv_test_installer.exe", package);

    sys::Command c = sys::hidden_command(sys::path_text(test_bin() / "lv_test_installer_handover.exe"));
    c.args = {sys::path_text(package), sys::path_text(marker), "C:\\Program Files\\Lumenvault VPN\\lumenvault-vpn.exe",
              "--minimized", "C:\\Temp\\a b\\", "say \"hi\""};
    c.env = {{"TMP", sys::path_text(temp)},
             {"TEMP", sys::path_text(temp)},
             {"LV_TEST_INSTALLER_RECORD", sys::path_text(record)}};
    c.stdout_stream = sys::Stdio::pipe();
    c.stderr_stream = sys::Stdio::pipe();
    auto child = sys::start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    const auto output = child->read_pipes();
    EXPECT_EQ(child->wait().value(), 0u) << output->second;  // ExitProcess(0) after the start
    EXPECT_EQ(lv::test::read_text(marker), "cleaned up");

    ASSERT_TRUE(wait_for_file(record));
    const std::string text = lv::test::read_text(record);
    const auto args = lines_with(text, "arg: ");
    ASSERT_EQ(args.size(), 8u) << text;
    const fs::path installer = fs::u8path(args[0]);
    EXPECT_EQ(installer.filename(), fs::u8path("Lumenvault VPN-1.3.0-installer.exe"));
    EXPECT_EQ(installer.parent_path().parent_path(), temp) << text;
    EXPECT_EQ(lv::test::read_text(installer), lv::test::read_text(package)) << "the installer stays for the installer to run";
    const std::vector<std::string> expected = {"/P", "/R", "/UPDATE", "/ARGS", "--minimized", "C:\\Temp\\a b\\",
                                               "say \"hi\""};
    EXPECT_EQ(std::vector<std::string>(args.begin() + 1, args.end()), expected) << text;
    // The parameters as ShellExecuteW was given them follow the quoted installer path.
    const auto command_line = lines_with(text, "command line: ");
    ASSERT_EQ(command_line.size(), 1u);
    EXPECT_TRUE(command_line[0].ends_with("/P /R /UPDATE /ARGS --minimized \"C:\\Temp\\a b\\\\\" \"say \\\"hi\\\"\""))
        << command_line[0];
}

// The hand-over's end leaves the connection running: the core, which only the engine ends, runs on;
// a tool still running ends with the program.
TEST(WindowsHandOver, TheEndLeavesTheCoreRunningAndEndsTheTools) {
    lv::test::TempDir dir;
    const fs::path package = dir / "package.bin", marker = dir / "marker", record = dir / "record.txt",
                   started = dir / "started.txt";
    fs::copy_file(test_bin() / "lv_test_installer.exe", package);
    sys::Command c = sys::hidden_command(sys::path_text(test_bin() / "lv_test_installer_handover.exe"));
    c.args = {sys::path_text(package), sys::path_text(marker), "C:\\Program Files\\Lumenvault VPN\\lumenvault-vpn.exe"};
    c.env = {{"TMP", sys::path_text(dir.path())},
             {"TEMP", sys::path_text(dir.path())},
             {"LV_TEST_INSTALLER_RECORD", sys::path_text(record)},
             {"LV_TEST_STARTED", sys::path_text(started)}};
    c.stdout_stream = sys::Stdio::null();
    c.stderr_stream = sys::Stdio::null();
    auto child = sys::start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->wait().value(), 0u);
    ASSERT_TRUE(wait_for_file(record));  // the installer ran: the hand-over was whole

    std::map<std::string, DWORD> pids;
    std::istringstream lines(lv::test::read_text(started));
    std::string name;
    for (DWORD pid = 0; lines >> name >> pid;) pids[name] = pid;
    struct Case { std::string name; bool ends; };
    const Case cases[] = {{"core", false}, {"tool", true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_TRUE(pids.contains(k.name));
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pids[k.name]);
        if (!h) {
            EXPECT_TRUE(k.ends) << "gone with the hand-over's end";
            continue;
        }
        // Bounded only against a hang of the test: the tool's end comes with the program's.
        EXPECT_EQ(WaitForSingleObject(h, k.ends ? 20000 : 0), k.ends ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

}  // namespace lv::updater
