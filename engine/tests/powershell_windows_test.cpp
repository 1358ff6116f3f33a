// PowerShell from the system folder (the stand-in there under Wine, which has no real PowerShell):
// the administrator check, and the leftover clean-up that stops processes by their executable path.
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/src/sys/process.hpp"
#include "engine/tests/child_exe_windows.hpp"
#include "engine/src/kill_by_path.hpp"
#include "engine/src/admin.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::engine {
namespace fs = std::filesystem;

namespace {

using lv::engine::testing::child_exe;

sys::ChildProcess start_waiting(const fs::path& exe) {
    sys::Command c = sys::hidden_command(sys::path_text(exe));
    c.args = {"wait"};
    auto child = sys::start_process(c);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error());
    return child ? std::move(*child) : sys::ChildProcess();
}

}  // namespace

TEST(WindowsPowerShell, AdministratorCheckAsksTheSystemsPowerShell) {
    lv::winsim::TestState state;
    for (bool admin : {true, false}) {
        lv::winsim::set_admin(state.path(), admin);
        EXPECT_EQ(is_admin(), admin);
    }
    // The whole 155-character script arrived as one argument after the three switches.
    const auto calls = lv::winsim::read_journal(state.path(), "powershell");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]["argv"], (lv::winsim::Json{"-NoProfile", "-NonInteractive", "-Command", kIsAdminScript}));
    EXPECT_EQ(calls[0]["handler"], "is-admin");
}

TEST(WindowsPowerShell, KillByPathStopsOnlyTheCopyAtThatPath) {
    lv::winsim::TestState state;
    lv::test::TempDir dir;
    // A folder with an apostrophe and Cyrillic letters: doubled inside PowerShell's quotes.
    const fs::path ours = dir.path() / fs::u8path("Мои 'программы'") / "xray.exe";
    const fs::path other = dir.path() / "other" / "xray.exe";
    for (const auto& p : {ours, other}) {
        fs::create_directories(p.parent_path());
        fs::copy_file(child_exe(), p);
    }
    sys::ChildProcess target = start_waiting(ours);
    sys::ChildProcess bystander = start_waiting(other);

    kill_by_path(ours);
    EXPECT_EQ(target.wait().value(), 1u);  // stopped by TerminateProcess
    EXPECT_FALSE(bystander.has_exited());

    const auto calls = lv::winsim::read_journal(state.path(), "powershell");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["handler"], "stop-process-by-path");
    EXPECT_NE(calls[0]["script"].get<std::string>().find("Мои ''программы''"), std::string::npos)
        << calls[0]["script"];

    kill_by_path(fs::path("core") / "xray.exe");  // a relative path matches no running process
    EXPECT_FALSE(bystander.has_exited());
    ASSERT_TRUE(bystander.kill().has_value());
    (void)bystander.wait();
}

}  // namespace lv::engine
