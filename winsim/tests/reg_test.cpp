#include <gtest/gtest.h>

#include "engine/src/sys/process.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::winsim {

using sys::run_captured;

namespace {

const std::string kKey = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

lv::sys::Captured reg(std::vector<std::string> args) {
    auto r = run_captured("reg", std::move(args));
    EXPECT_TRUE(r.has_value()) << r.error();
    return r.value_or(lv::sys::Captured{99, "", ""});
}

}  // namespace

TEST(RegStandIn, AddThenQueryPrintsTheRealLayout) {
    TestState state;
    struct Case { std::string name, type, data, shown; };
    // Cases write the same two names repeatedly, so the last of each remains: ProxyEnable ends as
    // 0x1F, that is 31, and ProxyServer ends as empty text. Hex input is accepted and shown in
    // lowercase.
    const Case cases[] = {
        {"ProxyEnable", "REG_DWORD", "1", "0x1"},
        {"ProxyEnable", "REG_DWORD", "0", "0x0"},
        {"ProxyEnable", "REG_DWORD", "0x1F", "0x1f"},
        {"ProxyServer", "REG_SZ", "127.0.0.1:10809", "127.0.0.1:10809"},
        {"ProxyOverride", "REG_SZ", "localhost;127.*;<local>", "localhost;127.*;<local>"},
        {"ProxyServer", "REG_SZ", "", ""},
    };
    for (const auto& c : cases) {
        const auto added = reg({"add", kKey, "/v", c.name, "/t", c.type, "/d", c.data, "/f"});
        EXPECT_EQ(added.exit_code, 0u) << added.err;
        EXPECT_EQ(added.out, "The operation completed successfully.\r\n");
        const auto q = reg({"query", kKey, "/v", c.name});
        EXPECT_EQ(q.exit_code, 0u);
        // Query output: a blank line, the long form of the key, then name, type and data separated
        // by four spaces, then a blank line, all with CRLF line ends.
        EXPECT_EQ(q.out, "\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"
                         "    " + c.name + "    " + c.type + "    " + c.shown + "\r\n\r\n");
        EXPECT_EQ(q.err, "");
    }
    // What tests read back: a DWORD as a number, text as text.
    EXPECT_EQ(reg_value(state.path(), "ProxyEnable"), (RegValue{"REG_DWORD", 31}));
    // Lowercase "proxyserver" still finds the value, so lookup by name ignores letter case.
    EXPECT_EQ(reg_value(state.path(), "proxyserver"), (RegValue{"REG_SZ", ""}));
}

TEST(RegStandIn, MissingValueAndBadCalls) {
    TestState state;
    const auto missing = reg({"query", kKey, "/v", "ProxyEnable"});
    EXPECT_EQ(missing.exit_code, 1u);
    EXPECT_EQ(missing.out, "");
    EXPECT_FALSE(missing.err.empty());
    // Refused: no arguments, a query without a key, an unknown verb, non-numeric DWORD data,
    // 0x100000000 (one more than a 32-bit DWORD holds), an unknown type, and an add cut off after
    // /v.
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"query"},
        {"frobnicate", kKey, "/v", "X"},
        {"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "yes", "/f"},
        {"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0x100000000", "/f"},
        {"add", kKey, "/v", "X", "/t", "REG_BOGUS", "/d", "1", "/f"},
        {"add", kKey, "/v"},
    };
    for (const auto& args : refused) EXPECT_EQ(reg(args).exit_code, 1u) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(reg_value(state.path(), "ProxyEnable").has_value());
    EXPECT_FALSE(reg_value(state.path(), "X").has_value());
}

// A value the stand-in could not keep is a failed call with its reason, never "completed".
TEST(RegStandIn, AddThatCannotBeSavedFails) {
    TestState state;
    // A folder where the registry's file belongs: no rename can replace it, not even for root.
    std::filesystem::create_directory(state.path() / "registry.json");
    const auto added = reg({"add", kKey, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"});
    EXPECT_EQ(added.exit_code, 1u);
    EXPECT_EQ(added.out.find("completed successfully"), std::string::npos) << added.out;
    EXPECT_NE(added.err.find("registry.json"), std::string::npos) << added.err;
    for (const auto& e : std::filesystem::directory_iterator(state.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp."), std::string::npos) << e.path();
}

TEST(RegStandIn, NthCallFailsWhenInjected) {
    TestState state;
    fail_calls(state.path(), "reg", {2});
    const std::vector<std::string> names = {"ProxyServer", "ProxyOverride", "ProxyEnable"};
    std::vector<std::uint32_t> codes;
    // With call 2 marked to fail, the three adds give 0, 1, 0. The failed call still counts toward
    // call_count and is journalled with "injected_failure" set.
    for (const auto& n : names) codes.push_back(reg({"add", kKey, "/v", n, "/t", "REG_SZ", "/d", "v", "/f"}).exit_code);
    EXPECT_EQ(codes, (std::vector<std::uint32_t>{0, 1, 0}));
    EXPECT_TRUE(reg_value(state.path(), "ProxyServer"));
    EXPECT_FALSE(reg_value(state.path(), "ProxyOverride"));  // the failed call changed nothing
    EXPECT_EQ(call_count(state.path(), "reg"), 3);
    const auto journal = read_journal(state.path(), "reg");
    ASSERT_EQ(journal.size(), 3u);
    // argv excludes the program name, so index 3 is the value name: add, key, /v, name.
    EXPECT_EQ(journal[1]["argv"][3], "ProxyOverride");
    EXPECT_EQ(journal[1]["injected_failure"], true);
    EXPECT_EQ(journal[0]["cwd"], std::filesystem::current_path().string());
}

TEST(RegStandIn, ValuesSetByATestAreQueried) {
    TestState state;
    set_reg_value(state.path(), "ProxyEnable", {"REG_DWORD", 1});
    set_reg_value(state.path(), "ProxyServer", {"REG_SZ", "http=127.0.0.1:10809;https=127.0.0.1:10809"});
    EXPECT_NE(reg({"query", kKey, "/v", "ProxyEnable"}).out.find("    ProxyEnable    REG_DWORD    0x1\r\n"),
              std::string::npos);
    EXPECT_NE(reg({"query", kKey, "/v", "ProxyServer"}).out.find("REG_SZ    http=127.0.0.1:10809;https="),
              std::string::npos);
    delete_reg_value(state.path(), "ProxyEnable");
    EXPECT_EQ(reg({"query", kKey, "/v", "ProxyEnable"}).exit_code, 1u);
}

}  // namespace lv::winsim
