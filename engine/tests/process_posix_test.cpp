#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/time.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/src/sys/process.hpp"
#include "tests/support/child_dir.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::sys {

namespace {

Captured sh(const std::string& script) {
    auto r = run_captured("/bin/sh", {"-c", script});
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(Captured{});
}

}  // namespace

TEST(RunCaptured, ReportsExitCodeAndBothStreams) {
    struct Case { std::string script; std::uint32_t code; std::string out, err; };
    const Case cases[] = {
        {"printf out; printf err >&2", 0, "out", "err"},
        {"exit 3", 3, "", ""},
        {"printf '\\377\\000x'; exit 255", 255, std::string("\xFF\0x", 3), ""},
        {"kill -9 $$", 128 + 9, "", ""},
        {"kill -15 $$", 128 + 15, "", ""},
        {"cat; echo end", 0, "end\n", ""},  // stdin is the null device: cat ends at once
    };
    for (const auto& c : cases) {
        const Captured r = sh(c.script);
        EXPECT_EQ(r.exit_code, c.code) << c.script;
        EXPECT_EQ(r.out, c.out) << c.script;
        EXPECT_EQ(r.err, c.err) << c.script;
    }
}

TEST(RunCaptured, DrainsBothPipesAtOnce) {
    // 3 MiB to each stream, interleaved: reading one pipe to its end first would stall the child.
    const Captured r = sh("i=0; while [ $i -lt 48 ]; do head -c 65536 /dev/zero; head -c 65536 /dev/zero >&2; "
                          "i=$((i+1)); done");
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out.size(), 48u * 65536);
    EXPECT_EQ(r.err.size(), 48u * 65536);
}

TEST(RunCaptured, MissingProgramIsAnError) {
    lv::test::TempDir dir;
    std::ofstream(dir / "not-executable") << "#!/bin/sh\necho hi\n";
    const std::string missing[] = {(dir / "no-such-program").string(), (dir / "not-executable").string(),
                                   dir.path().string()};
    for (const auto& program : missing) {
        auto r = run_captured(program, {});
        ASSERT_FALSE(r.has_value()) << program << " ran with code " << r->exit_code;
        EXPECT_FALSE(r.error().empty());
        EXPECT_FALSE(run_ok(program, {}));
    }
}

TEST(RunCaptured, ArgumentsArriveEachAsOne) {
    const std::vector<std::string> args = {"", "a b", "\"q\"", "back\\slash\\", "'", "многоточие…", "$HOME;`x`"};
    std::vector<std::string> argv = {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run_captured("/bin/sh", argv);
    ASSERT_TRUE(r.has_value());
    std::string expected;
    for (const auto& a : args) expected += "[" + a + "]";
    EXPECT_EQ(r->out, expected);
}

TEST(RunCaptured, ChildGetsOnlyTheStandardDescriptors) {
    // A descriptor of ours without close-on-exec must not reach the child either.
    const int leaked = ::fcntl(1, F_DUPFD, 200);
    ASSERT_GE(leaked, 200);
    const Captured r = sh("ls /proc/self/fd");
    ::close(leaked);
    // 0, 1, 2 and the descriptor ls itself opens to read the folder.
    std::istringstream lines(r.out);
    std::vector<std::string> fds;
    for (std::string l; std::getline(lines, l);) fds.push_back(l);
    ASSERT_GE(fds.size(), 3u);
    EXPECT_LE(fds.size(), 4u) << r.out;
    for (const auto& fd : fds) EXPECT_NE(fd, std::to_string(leaked)) << r.out;
}

TEST(StartProcess, WorkingFolderAndExtraEnvironment) {
    lv::test::TempDir dir;
    Command c = hidden_command("/bin/sh");
    c.args = {"-c", "pwd; printf '%s|%s' \"$LV_EXTRA\" \"$HOME\""};
    c.working_dir = dir.path();
    c.env = {{"LV_EXTRA", "value with spaces"}, {"HOME", "/replaced"}};
    c.stdout_stream = Stdio::pipe();
    auto child = start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    auto out = child->read_pipes();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(child->wait().value_or(99), 0u);
    EXPECT_EQ(out->first, dir.path().string() + "\nvalue with spaces|/replaced");

    c.working_dir = dir / "missing";
    EXPECT_FALSE(start_process(c).has_value());
}

TEST(ChildProcess, KillWaitAndTryWait) {
    Command c = hidden_command("/bin/sleep");
    c.args = {"1000"};
    auto child = start_process(c);
    ASSERT_TRUE(child.has_value()) << child.error();
    EXPECT_GT(child->pid(), 0u);
    auto running = child->try_wait();
    ASSERT_TRUE(running.has_value());
    EXPECT_FALSE(running->has_value());
    EXPECT_FALSE(child->has_exited());
    EXPECT_TRUE(child->kill().has_value());
    EXPECT_EQ(child->wait().value_or(0), 128u + 9);
    // Once reaped: the same code again, and nothing is signalled (the pid may be reused).
    EXPECT_EQ(child->wait().value_or(0), 128u + 9);
    EXPECT_TRUE(child->has_exited());
    EXPECT_TRUE(child->kill().has_value());
}

TEST(ChildProcess, HasExitedSeesAnEndWithoutBlocking) {
    auto child = start_process(hidden_command("/bin/true"));
    ASSERT_TRUE(child.has_value());
    // Poll with a bound: the child ends by itself.
    for (int i = 0; i < 5000 && !child->has_exited(); ++i) ::usleep(1000);
    ASSERT_TRUE(child->has_exited());
    EXPECT_EQ(child->wait().value_or(1), 0u);
}

TEST(ChildProcess, ReleaseNeitherKillsNorWaits) {
    pid_t pid = 0;
    {
        Command c = hidden_command("/bin/sleep");
        c.args = {"1000"};
        auto child = start_process(c);
        ASSERT_TRUE(child.has_value());
        pid = static_cast<pid_t>(child->pid());
    }
    EXPECT_EQ(::kill(pid, 0), 0);  // still there
    ::kill(pid, SIGKILL);
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

// The state letter of /proc/<pid>/stat ('Z': ended, never waited for); 0 when the pid is gone.
char process_state(std::uint32_t pid) {
    const std::string stat = lv::test::read_text("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// The children of each kind the death test's child starts, one "NAME PID" line each in `record`:
// a hung tool with a child of its own, what a tool that has ended left running in the background, a
// child owned by the engine (as the core and the bridge are) and a released one.
void start_each_kind(const std::filesystem::path& dir, const std::filesystem::path& record) {
    const auto grandchild_file = dir / "grandchild";
    Command hung = hidden_command("/bin/sh");
    hung.args.assign({"-c", "sleep 600 & echo $! > '" + grandchild_file.string() + "'; wait"});
    // Not the death test's own pipe: a survivor would hold it open and hang the test.
    hung.stdout_stream = Stdio::null();
    hung.stderr_stream = Stdio::null();
    auto tool = start_process(hung);
    // A tool run to its end that leaves a child behind, with its output elsewhere.
    auto finished = run_captured("/bin/sh", {"-c", "sleep 600 >/dev/null 2>&1 & echo $!"});
    Command sleeper = hidden_command("/bin/sleep");
    sleeper.args = {"600"};
    sleeper.stdout_stream = Stdio::null();
    sleeper.stderr_stream = Stdio::null();
    auto owned = start_child(sleeper, ChildLifetime::OwnedByEngine);
    auto released = start_released(sleeper);
    if (!tool || !finished || finished->exit_code != 0 || !owned || !released) std::_Exit(2);
    for (int i = 0; i < 10000 && lv::test::read_text(grandchild_file).empty(); ++i) ::usleep(1000);
    std::ofstream(record) << "hung-tool " << tool->pid() << "\nhung-tools-child " << lv::test::read_text(grandchild_file)
                          << "left-by-an-ended-tool " << finished->out << "owned-by-engine " << owned->pid()
                          << "\nreleased " << *released << '\n';
}

std::map<std::string, std::uint32_t> read_record(const std::filesystem::path& record) {
    std::map<std::string, std::uint32_t> pids;
    std::istringstream lines(lv::test::read_text(record));
    std::string name;
    for (std::uint32_t pid = 0; lines >> name >> pid;) pids[name] = pid;
    return pids;
}

// What the program starts and waits for ends with it, with what that started in turn, however the
// program ends (a forced end is end_process), even what a tool that has ended left running; what the
// engine owns (the core, the bridge) and what it leaves to run (the handler for links, the elevated
// restart) run on. The end ends the process, so it runs in a child of the test.
TEST(EndProcess, EndsTheToolsWithWhatTheyLeftButNotTheEnginesNorTheReleased) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lv::test::ChildDir dir;  // the same folder in the child that runs the end
    const auto record = dir.path() / "pids";
    EXPECT_EXIT(
        {
            start_each_kind(dir.path(), record);
            end_process(0);
        },
        ::testing::ExitedWithCode(0), "");
    const auto pids = read_record(record);
    struct Case { std::string name; bool ends; };
    const Case cases[] = {{"hung-tool", true},
                          {"hung-tools-child", true},
                          {"left-by-an-ended-tool", true},
                          {"owned-by-engine", false},
                          {"released", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pids.contains(c.name));
        const std::uint32_t pid = pids.at(c.name);
        ASSERT_NE(pid, 0u);
        // SIGKILL is sent before the end: gone (or ended, waiting for init to reap it).
        for (int i = 0; c.ends && i < 5000 && !lv::test::process_gone(pid); ++i) ::usleep(1000);
        EXPECT_EQ(lv::test::process_gone(pid), c.ends) << (c.ends ? "outlived the program" : "was ended with the program");
    }
    for (const auto& c : cases)
        if (!c.ends) ::kill(static_cast<pid_t>(pids.at(c.name)), SIGKILL);
}

// A terminal's Ctrl-C goes to the program's process group: the engine's children are not in it.
TEST(EndProcess, AnInterruptToTheProgramsGroupLeavesTheEnginesChildrenRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    lv::test::ChildDir dir;
    const auto record = dir.path() / "pids";
    EXPECT_EXIT(
        {
            // A group of the child's own, as a program a terminal started is its group's leader.
            if (::setpgid(0, 0) != 0) std::_Exit(3);
            std::signal(SIGINT, SIG_DFL);  // a test run in the background inherits it ignored
            start_each_kind(dir.path(), record);
            ::kill(0, SIGINT);
            std::_Exit(4);
        },
        ::testing::KilledBySignal(SIGINT), "");
    const auto pids = read_record(record);
    ASSERT_TRUE(pids.contains("owned-by-engine"));
    const auto owned = static_cast<pid_t>(pids.at("owned-by-engine"));
    EXPECT_FALSE(lv::test::process_gone(static_cast<std::uint32_t>(owned)));
    for (const auto& [name, pid] : pids)
        if (!lv::test::process_gone(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// A tool that has ended but left something running in its group stays unreaped, so the group's id
// cannot pass to another group before the program's end kills it; once what it left has ended, the
// next tool's start reaps it.
TEST(RunCaptured, AToolThatLeftAChildIsReapedOnceTheChildHasEnded) {
    const Captured r = sh("sleep 600 >/dev/null 2>&1 & echo $$ $!");
    std::uint32_t tool = 0, left = 0;
    std::istringstream(r.out) >> tool >> left;
    ASSERT_NE(tool, 0u);
    ASSERT_NE(left, 0u);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(process_state(tool), 'Z') << "the group's id was given up while the group still ran";
    ::kill(static_cast<pid_t>(left), SIGKILL);
    for (int i = 0; i < 5000 && !lv::test::process_gone(left); ++i) ::usleep(1000);
    ASSERT_TRUE(lv::test::process_gone(left));
    EXPECT_EQ(sh("exit 0").exit_code, 0u);
    EXPECT_EQ(process_state(tool), 0) << "the tool's end was never reaped";
}

TEST(StartReleased, AnEndedChildLeavesNoZombie) {
    std::vector<std::uint32_t> released;
    for (int i = 0; i < 3; ++i) {
        auto pid = start_released(hidden_command("/bin/true"));
        ASSERT_TRUE(pid.has_value()) << pid.error();
        released.push_back(*pid);
    }
    for (auto pid : released) {
        // Bounded: each is reaped as soon as it has ended.
        for (int i = 0; i < 5000 && process_state(pid) != 0; ++i) ::usleep(1000);
        EXPECT_EQ(process_state(pid), 0) << pid << " is still in the process table";
    }
}

TEST(StartReleased, LeavesTheExitCodesOfWaitedChildrenToTheirOwners) {
    Command c = hidden_command("/bin/sleep");
    c.args = {"1000"};
    auto waited = start_process(c);
    ASSERT_TRUE(waited.has_value()) << waited.error();
    // Released children that end while the other one still runs.
    for (int i = 0; i < 3; ++i) {
        auto pid = start_released(hidden_command("/bin/true"));
        ASSERT_TRUE(pid.has_value());
        for (int k = 0; k < 5000 && process_state(*pid) != 0; ++k) ::usleep(1000);
    }
    EXPECT_EQ(sh("exit 3").exit_code, 3u);
    EXPECT_FALSE(waited->has_exited());
    ::kill(static_cast<pid_t>(waited->pid()), SIGTERM);
    EXPECT_EQ(waited->wait().value_or(0), 128u + SIGTERM);
}

TEST(StartReleased, AProgramThatCannotStartIsTheSystemsError) {
    auto pid = start_released(hidden_command("/nonexistent/program"));
    ASSERT_FALSE(pid.has_value());
    EXPECT_FALSE(pid.error().empty());
}

TEST(LogStdio, FreshFileOrNullDevice) {
    lv::test::TempDir dir;
    const auto existing = dir / "xray.log";
    std::ofstream(existing) << "old text that must go\n";
    struct Case { std::filesystem::path path; bool file; };
    const Case cases[] = {{existing, true}, {dir / "new.log", true}, {dir / "missing" / "x.log", false}};
    for (const auto& c : cases) {
        Command cmd = hidden_command("/bin/sh");
        cmd.args = {"-c", "echo started"};
        cmd.stdout_stream = log_stdio(c.path);
        EXPECT_EQ(cmd.stdout_stream.kind, c.file ? Stdio::Kind::File : Stdio::Kind::Null) << c.path;
        auto child = start_process(cmd);
        ASSERT_TRUE(child.has_value()) << c.path;  // the child starts either way
        EXPECT_EQ(child->wait().value_or(1), 0u);
        if (c.file) EXPECT_EQ(lv::test::read_text(c.path), "started\n");
        else EXPECT_FALSE(std::filesystem::exists(c.path));
    }
}

TEST(FindProgram, BareToolNamesComeFromTheStandInFolder) {
    lv::winsim::TestState state;
    EXPECT_EQ(find_program("reg"), std::filesystem::path(LV_BIN_DIR) / "winsim" / "reg");
    EXPECT_EQ(find_program("powershell"), std::filesystem::path(LV_BIN_DIR) / "winsim" / "powershell");
    EXPECT_EQ(find_program("/usr/bin/v2ray"), std::filesystem::path("/usr/bin/v2ray"));
    EXPECT_EQ(find_program("core/xray.exe"), std::filesystem::path("core/xray.exe"));
    // Never PATH: a name with no stand-in does not run, even though the host has it.
    EXPECT_FALSE(run_ok("true", {}));
    EXPECT_FALSE(run_ok("sh", {"-c", "exit 0"}));
}

TEST(RunCaptured, SignalsToTheCallerDoNotBreakTheRun) {
    // A handler without SA_RESTART makes poll, read and waitpid return EINTR again and again.
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    struct sigaction old {};
    sigaction(SIGALRM, &sa, &old);
    itimerval every_ms{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every_ms, nullptr);
    auto r = run_captured("/bin/sh", {"-c", "sleep 0.3; printf done; printf err >&2; exit 4"});
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->exit_code, 4u);
    EXPECT_EQ(r->out, "done");
    EXPECT_EQ(r->err, "err");
}

TEST(FindProgram, WithoutOverrideTheFolderBesideTheExecutable) {
    const auto exe = current_exe();
    ASSERT_TRUE(exe.has_value());
    EXPECT_EQ(exe->filename(), "engine_unit_tests");
    EXPECT_TRUE(exe->is_absolute());
    lv::test::ScopedEnv env;
    env.unset("LV_WINSIM_DIR");
    EXPECT_EQ(find_program("route"), exe->parent_path() / "winsim" / "route");
    env.set("LV_WINSIM_DIR", "");  // empty counts as unset
    EXPECT_EQ(find_program("route"), exe->parent_path() / "winsim" / "route");
}

}  // namespace lv::sys
