// The Windows process runner against a real child (tests/windows/child.cpp), run under Wine here.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/src/sys/process.hpp"
#include "engine/tests/child_exe_windows.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/files.hpp"

namespace lv::sys {
namespace fs = std::filesystem;

namespace {

using lv::engine::testing::child_exe;

Captured run_child(const fs::path& exe, std::vector<std::string> args) {
    auto r = run_captured(path_text(exe), std::move(args));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return r.value_or(Captured{});
}
Captured run_child(std::vector<std::string> args) { return run_child(child_exe(), std::move(args)); }

std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\0') {
            parts.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

}  // namespace

TEST(WindowsProcess, EachArgumentArrivesWholeThroughTheChildsRuntime) {
    const std::vector<std::vector<std::string>> cases = {
        {"plain", "two words", ""},
        {"a\"b", "\"quoted\"", "\\\"", "x\\\\\"y"},
        {"ends with backslash\\", "C:\\Program Files\\Lumenvault\\", "\\\\server\\share\\"},
        {"tab\there", "new\nline", "  lead and trail  "},
        {"Привет, мир", "папка «тест» — ё", "emoji \xF0\x9F\x98\x80"},
        {"Get-Process 'xray' -ErrorAction SilentlyContinue | Where-Object { $_.Path -eq 'C:\\My''Apps\\xray.exe' } "
         "| Stop-Process -Force"},
        {"%PATH%", "^&|<>", "\"\"\"", "a b\\\\"},
    };
    for (const auto& args : cases) {
        std::vector<std::string> argv = {"args"};
        argv.insert(argv.end(), args.begin(), args.end());
        const Captured r = run_child(argv);
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(split_nul(r.out), args);
    }
}

TEST(WindowsProcess, ReportsTheExitCodeAsAnUnsigned32BitNumber) {
    for (std::uint32_t code : {0u, 1u, 255u, 256u, 0xC0000005u}) {
        const Captured r = run_child({"exit", std::to_string(code)});
        EXPECT_EQ(r.exit_code, code);
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_TRUE(run_ok(path_text(child_exe()), {"exit", "0"}));
    EXPECT_FALSE(run_ok(path_text(child_exe()), {"exit", "1"}));
}

TEST(WindowsProcess, DrainsBothPipesAtOnce) {
    // 3 MiB to each stream in turns: reading one pipe to its end first would stall the child.
    const Captured r = run_child({"flood", std::to_string(3 << 20)});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, std::string(3 << 20, 'o'));
    EXPECT_EQ(r.err, std::string(3 << 20, 'e'));
}

TEST(WindowsProcess, HiddenChildReadsEndOfInputAtOnceAndHasNoConsoleWindow) {
    EXPECT_EQ(run_child({"stdin"}).out, "0");
    EXPECT_EQ(run_child({"console"}).out, "none");
}

TEST(WindowsProcess, OnlyTheStandardHandlesAreInherited) {
    // An inheritable handle of ours that is not one of the child's three must not reach it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE event = CreateEventW(&sa, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    const auto value = std::to_string(reinterpret_cast<std::uintptr_t>(event));
    EXPECT_EQ(run_child({"handle", value}).out, "closed");
    CloseHandle(event);
}

TEST(WindowsProcess, ProgramThatCannotStartIsTheSystemsError) {
    lv::test::TempDir dir;
    auto r = run_captured(path_text(dir / "missing.exe"), {});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().find("(os error 2)"), std::string::npos) << r.error();
    EXPECT_FALSE(run_ok(path_text(dir / "missing.exe"), {}));
    EXPECT_FALSE(run_ok("no-such-tool", {}));
}

TEST(WindowsProcess, CyrillicAndQuotesInPathsWorkingFolderAndEnvironment) {
    lv::test::TempDir dir;
    // Windows forbids '"' in file names: the folder has an apostrophe, the texts have double quotes.
    const fs::path allowed = dir.path() / fs::u8path("Программы 'Люмен'");
    fs::create_directories(allowed);
    const fs::path exe = allowed / fs::u8path("дочерний процесс.exe");
    fs::copy_file(child_exe(), exe);

    EXPECT_EQ(split_nul(run_child(exe, {"args", "ё"}).out), std::vector<std::string>{"ё"});

    Command c = hidden_command(path_text(exe));
    c.args = {"cwd"};
    c.working_dir = allowed;
    c.env = {{"LV_TEST_ТЕКСТ", "значение \"в кавычках\""}};
    c.stdout_stream = Stdio::pipe();
    auto child = start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->read_pipes()->first, path_text(allowed));
    EXPECT_EQ(child->wait().value(), 0u);

    c.args = {"env", "LV_TEST_ТЕКСТ"};
    c.working_dir.reset();
    auto env_child = start_process(c);
    ASSERT_TRUE(env_child.has_value()) << env_child.error();
    EXPECT_EQ(env_child->read_pipes()->first, "значение \"в кавычках\"");
    EXPECT_EQ(env_child->wait().value(), 0u);
}

TEST(WindowsProcess, KillEndsARunningChildAndWaitAnswersItsCode) {
    Command c = hidden_command(path_text(child_exe()));
    c.args = {"wait"};
    auto child = start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    EXPECT_FALSE(child->has_exited());
    ASSERT_TRUE(child->kill().has_value());
    EXPECT_EQ(child->wait().value(), 1u);  // TerminateProcess's code
    EXPECT_TRUE(child->has_exited());
    EXPECT_TRUE(child->kill().has_value());  // after the wait nothing is signalled again
    EXPECT_EQ(child->wait().value(), 1u);
}

// What the program starts and waits for ends with it, however it ends (here as an installed update's
// hand-over ends it), with what a tool that has ended left running; what the engine owns (the core,
// the bridge) and what it leaves to run (the handler for links, the elevated restart) run on.
TEST(WindowsProcess, ChildrenEndWithTheirStarterUnlessOwnedByTheEngineOrLeftToRunOn) {
    struct Case {
        std::string lifetime;
        bool ends;
    };
    const Case cases[] = {
        {"ends-with-program", true}, {"left-by-tool", true}, {"owned-by-engine", false}, {"runs-on", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lifetime);
        const auto starter = run_child({"leave", c.lifetime});
        ASSERT_EQ(starter.exit_code, 0u);
        const DWORD pid = std::stoul(starter.out);
        HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
        if (!h) {
            EXPECT_TRUE(c.ends) << "the child that should run on is gone";
            continue;
        }
        // Bounded only against a hang of the test: the end comes with the starter's.
        const DWORD waited = WaitForSingleObject(h, c.ends ? 20000 : 0);
        EXPECT_EQ(waited, c.ends ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
}

TEST(WindowsProcess, LogFileStartsEmptyAndAMissingFolderGivesTheNullDevice) {
    lv::test::TempDir dir;
    const fs::path log = dir / "xray.log";
    std::ofstream(log) << "old text of an earlier run";
    Command c = hidden_command(path_text(child_exe()));
    c.args = {"args", "fresh"};
    c.stdout_stream = log_stdio(log);
    auto child = start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_EQ(child->wait().value(), 0u);
    EXPECT_EQ(lv::test::read_text(log), std::string("fresh\0", 6));

    c.stdout_stream = log_stdio(dir / "missing" / "xray.log");
    EXPECT_EQ(c.stdout_stream.kind, Stdio::Kind::Null);
    auto second = start_process(c);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->wait().value(), 0u);
}

TEST(WindowsToolLookup, BareToolNamesAreTheSystemFoldersOwn) {
    wchar_t system_dir[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system_dir, MAX_PATH), 0u);
    const fs::path system32(system_dir);
    struct Case { std::string program; fs::path expected; };
    const Case cases[] = {
        {"reg", system32 / L"reg.exe"},
        {"route", system32 / L"route.exe"},
        {"netsh", system32 / L"netsh.exe"},
        {"powershell", system32 / L"WindowsPowerShell" / L"v1.0" / L"powershell.exe"},
        {"C:\\Apps\\core\\xray.exe", fs::path(L"C:\\Apps\\core\\xray.exe")},
    };
    for (const auto& c : cases) EXPECT_EQ(find_program(c.program), c.expected) << c.program;
}

TEST(WindowsToolLookup, APlantedToolBesideTheProgramIsNotRun) {
    // reg.exe copied beside the test program (and made the working folder) would answer "args";
    // the system's reg.exe answers its own usage error for that argument instead.
    const fs::path planted = current_exe().value().parent_path() / "reg.exe";
    fs::copy_file(child_exe(), planted, fs::copy_options::overwrite_existing);
    auto r = run_captured("reg", {"args", "planted"});
    fs::remove(planted);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_NE(r->out, std::string("planted\0", 8));
    EXPECT_NE(r->exit_code, 0u);
}

}  // namespace lv::sys
