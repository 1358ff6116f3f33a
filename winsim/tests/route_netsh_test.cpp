#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/src/sys/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::winsim {

using sys::run_ok;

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

    // A delete names the route by destination, mask and gateway, and the second identical delete
    // fails because nothing matches any more.
    EXPECT_TRUE(run_ok("route", {"delete", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1"}));
    EXPECT_FALSE(run_ok("route", {"delete", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1"}));  // already gone
    // A delete without a gateway still finds the host route by its destination and mask alone.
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
    // Streaming the first argument names the failing case in the test output, and the empty
    // argument list prints nothing.
    for (const auto& args : refused) EXPECT_FALSE(run_ok("route", args)) << (args.empty() ? "" : args[0]);
    EXPECT_TRUE(routes(state.path()).empty());

    // Each of the nine refused runs above was still counted, so refused.size() + 1 = 10 targets
    // exactly the add on the next line.
    fail_calls(state.path(), "route", {static_cast<int>(refused.size()) + 1});
    EXPECT_FALSE(run_ok("route", {"add", "10.0.0.0", "mask", "255.0.0.0", "10.0.0.1"}));
    EXPECT_TRUE(routes(state.path()).empty());
    // Upper-case keywords are accepted, and the success shows that the injected failure hit only
    // call 10.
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

// Sixteen processes add distinct host routes to one folder at once.
TEST(StateFolder, ConcurrentCallsLoseNothing) {
    TestState state;
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([i, &ok] {
            if (run_ok("route", {"add", "10.0.0." + std::to_string(i), "mask", "255.255.255.255", "192.168.1.1"}))
                ++ok;
        });
    }
    for (auto& t : threads) t.join();
    // All four counts at 16 show that no concurrent writer overwrote another's route, journal line
    // or call count.
    EXPECT_EQ(ok.load(), 16);
    EXPECT_EQ(routes(state.path()).size(), 16u);
    EXPECT_EQ(read_journal(state.path(), "route").size(), 16u);
    EXPECT_EQ(call_count(state.path(), "route"), 16);
}

TEST(StateFolder, BrokenStateFileFailsTheCallCleanly) {
    TestState state;
    // This is valid JSON with the wrong shape, so the call must fail through guarded_main's
    // "winsim:" message and exit code 1 rather than abort.
    std::ofstream(state.path() / "routes.json") << "[{\"destination\": 7}]";
    auto r = lv::sys::run_captured("route", {"add", "10.0.0.1", "mask", "255.255.255.255", "192.168.1.1"});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->exit_code, 1u);
    EXPECT_NE(r->err.find("winsim:"), std::string::npos) << r->err;
    // Text that is not JSON at all is read as an empty table, so the add succeeds.
    std::ofstream(state.path() / "routes.json") << "not json";  // unreadable counts as empty
    EXPECT_TRUE(run_ok("route", {"add", "10.0.0.1", "mask", "255.255.255.255", "192.168.1.1"}));
}

// The folder may be shared: a link planted in it under the name of the journal, the lock or a state
// file's temporary never makes a stand-in write, or create, what the link names.
TEST(StateFolder, LinksPlantedInTheFolderAreNotWrittenThrough) {
    namespace fs = std::filesystem;
    TestState state;
    lv::test::TempDir other;
    const fs::path victim = other.path() / "victim", fresh = other.path() / "fresh";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, state.path() / "journal.jsonl");
    fs::create_symlink(fresh, state.path() / "lock");
    // set_admin runs in this process, so its temporary for admin.json carries this process's pid.
    fs::create_symlink(victim, state.path() / ("admin.json.tmp." + std::to_string(::getpid())));

    EXPECT_TRUE(run_ok("route", {"add", "10.0.0.1", "mask", "255.255.255.255", "192.168.1.1"}));
    set_admin(state.path(), true);

    // The journal link's target keeps its content, and the lock link's missing target is never
    // created.
    EXPECT_EQ(lv::test::read_text(victim), "keep");
    EXPECT_FALSE(fs::exists(fresh));
    // The write still happens, and admin.json ends up as a regular file, not a link.
    EXPECT_TRUE(admin(state.path())) << "the state file itself is written";
    EXPECT_FALSE(fs::is_symlink(state.path() / "admin.json"));
}

}  // namespace lv::winsim
