// Whole-traffic steps on Windows against the stand-ins for what Wine lacks: route.exe and PowerShell
// in the system folder, the bridge tun2socks.exe in the core folder. netsh is Wine's own, whose calls
// the engine does not judge (Windows' netsh would configure the real adapter).
#include <gtest/gtest.h>

#include <windows.h>

#include "engine/src/engine.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"
#include "winsim/tun2socks/adapter.hpp"

namespace lv::engine {
namespace fs = std::filesystem;

namespace {

const lv::winsim::Route kDefault = {"0.0.0.0", "0.0.0.0", "192.168.1.1", 25, std::nullopt};

struct TunFixture {
    lv::winsim::TestState state;
    lv::test::TempDir dir;
    // The core folder name holds Cyrillic letters, a space and single quotes, so start_tun must
    // pass the path through unchanged; the bridge's recorded working folder is compared against
    // it.
    TunPlace place{dir.path() / fs::u8path("Ядро 'x'"), dir.path() / "data", kDefaultSocksPort};
    TunState tun;
    TunFixture() {
        fs::create_directories(place.core_dir);
        fs::create_directories(place.data_dir);
        fs::copy_file(fs::path(LV_BIN_DIR) / "core" / "tun2socks.exe", place.core_dir / "tun2socks.exe");
        lv::winsim::set_routes(state.path(), {kDefault});
    }
    // stop_tun runs on every way out of a test, a failed assertion included, so neither routes nor
    // the bridge outlive it.
    ~TunFixture() { stop_tun(tun); }
};

Server local_server() {
    Server s;
    s.name = "Локальный";
    s.address = "127.0.0.1";
    return s;
}

}  // namespace

TEST(WindowsTun, StartBringsTheBridgeAndRoutesUpAndStopTakesThemDown) {
    TunFixture f;
    ASSERT_TRUE(start_tun(f.tun, f.place, local_server()).has_value());
    const std::vector<lv::winsim::Route> up = {
        kDefault,
        {"127.0.0.1", "255.255.255.255", "192.168.1.1", 1, std::nullopt},
        {"0.0.0.0", "128.0.0.0", "198.18.0.1", 1, 17},
        {"128.0.0.0", "128.0.0.0", "198.18.0.1", 1, 17},
    };
    EXPECT_EQ(lv::winsim::routes(f.state.path()), up);
    EXPECT_EQ(lv::winsim::adapter_index(f.state.path(), kAdapterName), 17u);

    const auto bridge = lv::winsim::read_journal(f.state.path(), "tun2socks");
    ASSERT_EQ(bridge.size(), 1u);
    EXPECT_EQ(bridge[0]["argv"], (lv::winsim::Json{"--device", "tun://LumenvaultTun", "--proxy",
                                                   "socks5://127.0.0.1:10808", "--loglevel", "warning"}));
    EXPECT_EQ(fs::u8path(bridge[0]["cwd"].get<std::string>()), f.place.core_dir);

    stop_tun(f.tun);
    EXPECT_EQ(lv::winsim::routes(f.state.path()), std::vector<lv::winsim::Route>{kDefault});
    EXPECT_EQ(lv::winsim::adapter_index(f.state.path(), kAdapterName), std::nullopt) << "the bridge has ended";
}

TEST(WindowsTun, ABridgeThatEndsAtOnceFailsWithItsLogAndLeavesNoRoute) {
    TunFixture f;
    // The saved mode makes the bridge exit at once; start_tun must then report the bridge's log
    // and leave only the default route.
    lv::winsim::save(f.state.path(), "tun2socks-mode.json", "exit-now");
    auto result = start_tun(f.tun, f.place, local_server());
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(result.error().find("bridge: stopped"), std::string::npos) << result.error();
    EXPECT_EQ(lv::winsim::routes(f.state.path()), std::vector<lv::winsim::Route>{kDefault});
}

}  // namespace lv::engine
