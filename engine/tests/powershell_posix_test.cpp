/*
 * Tests the administrator check (is_admin) and sys::run_powershell on POSIX, where the powershell
 * program comes from the folder named by LV_WINSIM_DIR. lv::winsim::TestState sets up that folder;
 * set_admin, set_windows_version and fail_always choose what it answers, and read_journal returns
 * the calls it recorded. A run answers its output trimmed at both ends, but only when the exit
 * code is 0 and something is left after trimming. is_admin reads that answer through
 * is_admin_answer.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/src/sys/process.hpp"
#include "engine/src/admin.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::engine {

TEST(IsAdmin, AnswersFromTheStandIn) {
    lv::winsim::TestState state;
    EXPECT_FALSE(is_admin());
    lv::winsim::set_admin(state.path(), true);
    EXPECT_TRUE(is_admin());
    lv::winsim::set_admin(state.path(), false);
    EXPECT_FALSE(is_admin());
    // One journal entry per is_admin call. Each call passes three switches, then the whole script
    // as a single argument; the size check pins the script text.
    const auto calls = lv::winsim::read_journal(state.path(), "powershell");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0]["argv"], (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                          std::string(kIsAdminScript)}));
    EXPECT_EQ(calls[0]["handler"], "is-admin");
    EXPECT_EQ(kIsAdminScript.size(), 155u);
}

TEST(IsAdmin, ReadsTheAnswer) {
    // An empty optional stands for no answer at all, such as a failed run, and reads as not admin.
    struct Case { std::optional<std::string> answer; bool admin; };
    // Only the word True counts, in any case, after trimming whitespace, including no-break and
    // ideographic spaces. Extra characters or a second line make it false.
    const Case cases[] = {
        {"True", true}, {"TRUE", true}, {"true", true}, {"\r\n True \r\n", true}, {"\u00a0True\u3000", true},
        {"False", false}, {"True1", false}, {"True.", false}, {"Tru", false}, {"", false}, {std::nullopt, false},
        {"Trueish", false}, {"True\nFalse", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_admin_answer(c.answer ? std::optional<std::string_view>(*c.answer) : std::nullopt), c.admin)
            << c.answer.value_or("(none)");
}

TEST(RunPowershell, AnswersTrimmedOutputOfASuccessfulScript) {
    lv::winsim::TestState state;
    struct Case { std::string version; std::optional<std::string> answer; };
    // Output is trimmed at both ends while inner line breaks stay. Whitespace-only output gives
    // nothing, and an invalid byte becomes U+FFFD (EF BF BD).
    const Case cases[] = {
        {"10.0.19045.0", "10.0.19045.0"},  // the stand-in prints it with CRLF
        {"  \t", std::nullopt},
        {"", std::nullopt},
        {"line one\r\nline two", "line one\r\nline two"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        lv::winsim::set_windows_version(state.path(), c.version);
        EXPECT_EQ(sys::run_powershell("[System.Environment]::OSVersion.Version.ToString()"), c.answer) << c.version;
    }
    // An unknown script, and a failing run, answer nothing.
    EXPECT_EQ(sys::run_powershell("Get-Date"), std::nullopt);
    // After this every run fails, so is_admin falls back to false as well.
    lv::winsim::fail_always(state.path(), "powershell");
    EXPECT_EQ(sys::run_powershell("[System.Environment]::OSVersion.Version.ToString()"), std::nullopt);
    EXPECT_FALSE(is_admin());
}

TEST(RunPowershell, NoStandInMeansNothing) {
    lv::winsim::TestState state;
    lv::winsim::set_admin(state.path(), true);
    ::setenv("LV_WINSIM_DIR", (state.path() / "empty").c_str(), 1);
    EXPECT_EQ(sys::run_powershell("[System.Environment]::OSVersion.Version.ToString()"), std::nullopt);
    EXPECT_FALSE(is_admin());
}

namespace {

// A `powershell` in its own folder that prints `out` and exits with `code`, whatever the script.
struct FakePowershell {
    lv::test::TempDir dir;
    lv::test::ScopedEnv env;
    FakePowershell(const std::string& out, int code) {
        // Written in binary so that CRLF pairs reach the reader unchanged.
        std::ofstream(dir / "out", std::ios::binary) << out;
        std::ofstream(dir / "powershell") << "#!/bin/sh\ncat '" << (dir / "out").string() << "'\nexit " << code << "\n";
        // owner_all includes execute permission, so the script can be run as a program.
        std::filesystem::permissions(dir / "powershell", std::filesystem::perms::owner_all);
        env.set("LV_WINSIM_DIR", dir.path().string());
    }
};

}  // namespace

TEST(RunPowershell, OutputAndExitCodeRules) {
    struct Case { std::string out; int code; std::optional<std::string> answer; bool admin; };
    // A nonzero exit code discards the output, so {"True\r\n", 1} gives nothing and not admin. The
    // admin column follows the trimmed answer: "True!" is false.
    const Case cases[] = {
        {"10.0.19045.0\r\n", 0, "10.0.19045.0", false},
        {"\n\t \r\n", 0, std::nullopt, false},
        {"", 0, std::nullopt, false},
        {"first\r\nsecond\r\n", 0, "first\r\nsecond", false},
        {"True\r\n", 1, std::nullopt, false},  // a result followed by a failing exit code
        {"\r\nTrue\r\n", 0, "True", true},
        {"TRUE", 0, "TRUE", true},
        {"\u2028true\u00a0", 0, "true", true},
        {"False\r\n", 0, "False", false},
        {"True!\r\n", 0, "True!", false},
    };
    for (const auto& c : cases) {
        FakePowershell fake(c.out, c.code);
        EXPECT_EQ(sys::run_powershell("anything"), c.answer) << c.out;
        EXPECT_EQ(is_admin(), c.admin) << c.out;
    }
}

}  // namespace lv::engine
