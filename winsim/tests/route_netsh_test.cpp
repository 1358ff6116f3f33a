#include <gtest/gtest.h>

#include "engine/src/sys/process.hpp"
#include "winsim/testing.hpp"

using lv::engine::run_ok;
using namespace lv::winsim;

TEST(RouteStandIn, AddAndDeleteAsTheTunnelDoes) {
    TestState state;
    const auto& dir = state.path();
    // Host route, then the two half-default routes on the adapter's interface.
    EXPECT_TRUE(run_ok("route", {"add", "203.0.113.7", "mask", "255.255.255.255", "192.168.1.1", "metric", "1"}));
    EXPECT_TRUE(run_ok("route", {"add", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "42"}));
    EXPECT_TRUE(run_ok("route", {"add", "128.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "42"}));
    EXPECT_EQ(routes(dir), (std::vector<Route>{
                               {"203.0.113.7", "255.255.255.255", "192.168.1.1", 1, std::nullopt},
                               {"0.0.0.0", "128.0.0.0", "198.18.0.1", 1, 42},
                               {"128.0.0.0", "128.0.0.0", "198.18.0.1", 1, 42},
                           }));
    // The same route twice fails, and changes nothing.
    EXPECT_FALSE(run_ok("route", {"add", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "42"}));
    EXPECT_EQ(routes(dir).size(), 3u);

    EXPECT_TRUE(run_ok("route", {"delete", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1"}));
    EXPECT_FALSE(run_ok("route", {"delete", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1"}));  // already gone
    EXPECT_TRUE(run_ok("route", {"delete", "203.0.113.7", "mask", "255.255.255.255"}));
    EXPECT_EQ(routes(dir), (std::vector<Route>{{"128.0.0.0", "128.0.0.0", "198.18.0.1", 1, 42}}));
}

TEST(RouteStandIn, RefusesBadArgumentsAndInjectedFailures) {
    TestState state;
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"add"},
        {"add", "not-an-address", "mask", "255.255.255.255", "10.0.0.1"},
        {"add", "10.0.0.0", "mask", "255.0.0.0"},  // no gateway
        {"add", "10.0.0.0", "mask", "255.0.0.0", "10.0.0.1", "metric", "x"},
        {"add", "10.0.0.0", "mask", "255.0.0.0", "10.0.0.1", "if"},
        {"add", "10.0.0.0", "mask", "255.0.0.0", "10.0.0.1", "extra"},
        {"delete"},
        {"flush"},
    };
    for (const auto& args : refused) EXPECT_FALSE(run_ok("route", args)) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(routes(state.path()).empty());

    fail_calls(state.path(), "route", {static_cast<int>(refused.size()) + 1});
    EXPECT_FALSE(run_ok("route", {"add", "10.0.0.0", "mask", "255.0.0.0", "10.0.0.1"}));
    EXPECT_TRUE(routes(state.path()).empty());
    EXPECT_TRUE(run_ok("route", {"ADD", "10.0.0.0", "MASK", "255.0.0.0", "10.0.0.1", "METRIC", "5", "IF", "3"}));
    EXPECT_EQ(routes(state.path()), (std::vector<Route>{{"10.0.0.0", "255.0.0.0", "10.0.0.1", 5, 3}}));
}

TEST(NetshStandIn, RecordsItsCalls) {
    TestState state;
    const std::vector<std::string> args = {"interface", "ip", "set", "address", "name=LumenvaultTun", "static",
                                           "198.18.0.1", "255.255.255.0"};
    EXPECT_TRUE(run_ok("netsh", args));
    fail_always(state.path(), "netsh");
    EXPECT_FALSE(run_ok("netsh", {"interface", "ip", "set", "dns", "name=LumenvaultTun", "static", "1.1.1.1"}));
    const auto journal = read_journal(state.path(), "netsh");
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_EQ(journal[0]["argv"], args);
    EXPECT_EQ(journal[1]["argv"][5], "static");
}
