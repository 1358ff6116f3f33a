/*
 * Checks how a running program is stopped by its full path through PowerShell. kill_by_path_script
 * builds a Get-Process query on the file stem, keeps the processes whose Path equals the given
 * path, and stops those with Stop-Process -Force; powershell_quote_escape doubles each single
 * quote inside that literal. The process tests copy /bin/sleep as xray.exe into separate folders,
 * start each copy, and read the PowerShell calls from the journal kept under the TestState. A
 * stopped copy is expected to report 128 plus SIGKILL.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>

#include "engine/src/sys/process.hpp"
#include "engine/src/kill_by_path.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::engine {
namespace fs = std::filesystem;

// The stem becomes the process name and the full path goes into a single-quoted literal. Bytes
// that are not valid UTF-8 in a folder become U+FFFD, while an empty path, a missing file name or
// an invalid stem give no script.
TEST(KillByPath, ScriptText) {
    struct Case { fs::path path; std::optional<std::string> script; };
    const std::string head = "Get-Process 'xray' -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq '";
    const std::string tail = "' } | Stop-Process -Force";
    const Case cases[] = {
        {"/opt/app/core/xray.exe", head + "/opt/app/core/xray.exe" + tail},
        {"/home/u/My'Apps/core/xray.exe", head + "/home/u/My''Apps/core/xray.exe" + tail},
        // Every quote PowerShell knows is doubled, not only the ASCII one.
        {"/home/u/A\u2018B\u2019C\u201AD\u201BE/xray.exe",
         head + "/home/u/A\u2018\u2018B\u2019\u2019C\u201A\u201AD\u201B\u201BE/xray.exe" + tail},
        {"/bad/\xFF/xray.exe", head + "/bad/\xEF\xBF\xBD/xray.exe" + tail},  // folder: lossy text
        {"xray.exe", head + "xray.exe" + tail},
        {"/opt/core/", std::nullopt},        // no file name
        {"/opt/core/\xFF.exe", std::nullopt},  // stem not valid Unicode
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(kill_by_path_script(c.path), c.script) << c.path;
    // 23 is the length of "Get-Process 'tun2socks'": 11 characters for Get-Process, one space, and
    // 11 for the quoted stem.
    EXPECT_EQ(kill_by_path_script("/opt/core/tun2socks.exe").value().substr(0, 23), "Get-Process 'tun2socks'");
}

// Only single quotes are doubled, the ASCII one and U+2018 through U+201B; double quotes and a
// cut-off byte sequence are copied unchanged.
TEST(KillByPath, PowershellQuoteEscape) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"", ""}, {"plain", "plain"}, {"'", "''"}, {"''", "''''"}, {"O'Brien", "O''Brien"},
        {"\u2019", "\u2019\u2019"}, {"a\u201Bb", "a\u201B\u201Bb"}, {"\u201C\"", "\u201C\""},  // double quotes stay
        {"\xE2\x80", "\xE2\x80"},  // a cut-off sequence is copied as it is
    };
    for (const auto& c : cases) EXPECT_EQ(sys::powershell_quote_escape(c.in), c.out) << c.in;
}

namespace {

// A copy of sleep named xray.exe in `folder`, started from there.
sys::ChildProcess start_copy(const fs::path& folder) {
    fs::create_directories(folder);
    // The copy is overwritten each time, so the folder always holds a runnable xray.exe; sleep
    // 1000 keeps it alive for the whole test.
    fs::copy_file("/bin/sleep", folder / "xray.exe", fs::copy_options::overwrite_existing);
    sys::Command c = sys::hidden_command((folder / "xray.exe").string());
    c.args = {"1000"};
    c.working_dir = folder;
    auto child = sys::start_process(c);
    // EXPECT rather than ASSERT because the helper returns a value; value() on a failed start then
    // throws and ends the test.
    EXPECT_TRUE(child.has_value()) << child.error();
    return std::move(child.value());
}

}  // namespace

// Folders are stopped one by one; after each, every later folder's copy must still run. This
// includes folders whose names hold an ASCII or a Unicode quote.
TEST(KillByPath, StopsTheCopyAtThatPathOnly) {
    lv::winsim::TestState state;
    lv::test::TempDir dir;
    const fs::path folders[] = {dir / "one", dir / "two", dir / "My'Apps", dir / "Our\u2019Apps"};
    std::vector<sys::ChildProcess> children;
    for (const auto& f : folders) children.push_back(start_copy(f));

    for (std::size_t target = 0; target < std::size(folders); ++target) {
        kill_by_path(folders[target] / "xray.exe");
        // value_or(0) makes a failed wait differ from 128 + SIGKILL, which is 137 with SIGKILL =
        // 9.
        EXPECT_EQ(children[target].wait().value_or(0), 128u + SIGKILL) << folders[target];
        for (std::size_t other = target + 1; other < std::size(folders); ++other)
            EXPECT_FALSE(children[other].has_exited()) << folders[other] << " after " << folders[target];
    }
    const auto calls = lv::winsim::read_journal(state.path(), "powershell");
    // One PowerShell call per kill_by_path, and the third call's script carries the doubled quote.
    ASSERT_EQ(calls.size(), std::size(folders));
    EXPECT_EQ(calls[2]["handler"], "stop-process-by-path");
    EXPECT_NE(calls[2]["script"].get<std::string>().find("My''Apps"), std::string::npos);
}

TEST(KillByPath, LetterCaseOfThePathIsIgnored) {
    lv::winsim::TestState state;
    lv::test::TempDir dir;
    auto child = start_copy(dir / "Core");
    std::string upper = (dir / "Core" / "xray.exe").string();
    // An all-uppercase path still stops the copy, since PowerShell's -eq compares strings without
    // regard to case.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    kill_by_path(upper);
    EXPECT_EQ(child.wait().value_or(0), 128u + SIGKILL);
}

// A relative path, another stem, or a name nothing runs under must each leave the copy running; it
// is then killed by hand.
TEST(KillByPath, RelativePathOrOtherNameStopsNothing) {
    lv::winsim::TestState state;
    lv::test::TempDir dir;
    auto child = start_copy(dir / "core");
    const auto cwd = fs::current_path();
    // The working folder is changed only around the relative call and restored, so later paths
    // resolve as before.
    fs::current_path(dir.path());
    kill_by_path("core/xray.exe");  // names the running file, but running processes have full paths
    fs::current_path(cwd);
    kill_by_path(dir / "core" / "xray");       // another stem
    kill_by_path(dir / "core" / "other.exe");  // nothing of that name runs
    EXPECT_FALSE(child.has_exited());
    EXPECT_TRUE(child.kill().has_value());
    EXPECT_EQ(child.wait().value_or(0), 128u + SIGKILL);
}

}  // namespace lv::engine
