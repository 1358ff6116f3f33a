// The system proxy left behind by a run that ended while connected, against the reg stand-in.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "engine/src/config/core_config.hpp"
#include "engine/src/engine.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::engine {
namespace {

using winsim::RegValue;

TEST(UnsetStaleProxy, SwitchesOffOnlyAProxyThatNamesThisProgramsPort) {
    struct Case {
        const char* what;
        std::optional<int> enable;
        std::string server;
        std::optional<std::uint16_t> last_connect_http_port;  // xray-config.json of the last connect
        int enable_after;
        // The probe compares this with each port it is asked about; nullopt matches none.
        std::optional<std::uint16_t> listening = std::nullopt;  // a port another program listens on
    };
    const Case cases[] = {
        {"ours, the usual port", 1, "127.0.0.1:10809", std::nullopt, 0},
        {"ours, with a scheme in front", 1, "http=127.0.0.1:10809", std::nullopt, 0},
        {"ours, the port the last connect chose", 1, "127.0.0.1:54321", 54321, 0},
        {"ours, the usual port after a connect on another", 1, "127.0.0.1:10809", 54321, 0},
        {"another port", 1, "127.0.0.1:8080", std::nullopt, 1},
        {"another port than the last connect's", 1, "127.0.0.1:54322", 54321, 1},
        {"another host", 1, "10.0.0.5:10809", std::nullopt, 1},
        {"another host named like ours", 1, "proxy.example.test:10809", std::nullopt, 1},
        {"switched off already", 0, "127.0.0.1:10809", std::nullopt, 0},
        {"another client listens on the usual port", 1, "127.0.0.1:10809", std::nullopt, 1, 10809},
        {"another client listens on the last connect's port", 1, "127.0.0.1:54321", 54321, 1, 54321},
        {"another client listens on a port not named", 1, "127.0.0.1:10809", std::nullopt, 0, 54321},
    };
    for (const auto& c : cases) {
        winsim::TestState state;
        test::TempDir data;
        if (c.enable) winsim::set_reg_value(state.path(), "ProxyEnable", {"REG_DWORD", *c.enable});
        winsim::set_reg_value(state.path(), "ProxyServer", {"REG_SZ", c.server});
        if (c.last_connect_http_port) {
            // The config is built as a connect builds it, with 10808 first and the case's http
            // port second. It is saved under the file name that unset_stale_proxy reads from the
            // data folder.
            const auto config = build_core_config("{}", 10808, *c.last_connect_http_port);
            ASSERT_TRUE(config.has_value());
            std::ofstream(data / "xray-config.json", std::ios::binary) << *config;
        }
        // Who listens is the case's, not whatever this machine runs on 10809 meanwhile.
        unset_stale_proxy(data.path(), [&](std::uint16_t port) { return c.listening == port; });
        EXPECT_EQ(winsim::reg_value(state.path(), "ProxyEnable"), (RegValue{"REG_DWORD", c.enable_after})) << c.what;
        // ProxyServer is never rewritten; only the enable flag changes.
        EXPECT_EQ(winsim::reg_value(state.path(), "ProxyServer"), (RegValue{"REG_SZ", c.server})) << c.what;
        // WinINet hears of a change only when there was one.
        EXPECT_EQ(winsim::read_journal(state.path(), "wininet").size(), c.enable_after != *c.enable ? 2u : 0u) << c.what;
    }
}

TEST(UnsetStaleProxy, AMissingOrUnreadableLastConfigChecksOnlyTheUsualPort) {
    for (const std::string_view config : {"", "{", "[]", R"({"inbounds":[{"tag":"http","port":"54321"}]})",
                                     R"({"inbounds":[{"tag":"http","port":70000}]})"}) {
        winsim::TestState state;
        test::TempDir data;
        winsim::set_reg_value(state.path(), "ProxyEnable", {"REG_DWORD", 1});
        winsim::set_reg_value(state.path(), "ProxyServer", {"REG_SZ", "127.0.0.1:54321"});
        if (!config.empty()) std::ofstream(data / "xray-config.json", std::ios::binary) << config;
        unset_stale_proxy(data.path(), [](std::uint16_t) { return false; });
        EXPECT_EQ(winsim::reg_value(state.path(), "ProxyEnable"), (RegValue{"REG_DWORD", 1})) << config;
        // Every registry call is a query, which shows that nothing was written.
        for (const auto& call : winsim::read_journal(state.path(), "reg")) EXPECT_EQ(call["argv"][0], "query") << config;
    }
}

// Without a stand-in for who listens, a real connect decides: a live listener on the port the last
// connect chose keeps the proxy; once it is gone, the same start switches the proxy off.
TEST(UnsetStaleProxy, AProxyWhosePortAnswersIsLeftOn) {
    winsim::TestState state;
    test::TempDir data;
    // The listener takes a free loopback port, which then serves as both the last connect's http
    // port and the proxy's port.
    auto listener = test::listen_loopback();
    ASSERT_TRUE(listener.valid());
    const std::uint16_t port = listener.port();
    const auto config = build_core_config("{}", 10808, port);
    ASSERT_TRUE(config.has_value());
    std::ofstream(data / "xray-config.json", std::ios::binary) << *config;
    winsim::set_reg_value(state.path(), "ProxyEnable", {"REG_DWORD", 1});
    winsim::set_reg_value(state.path(), "ProxyServer", {"REG_SZ", "127.0.0.1:" + std::to_string(port)});

    // No probe is passed, so the default check makes a real connection to the port.
    unset_stale_proxy(data.path());
    EXPECT_EQ(winsim::reg_value(state.path(), "ProxyEnable"), (RegValue{"REG_DWORD", 1}));
    // Once the port is closed, nothing answers on it, so the next call switches the proxy off.
    listener.close();
    unset_stale_proxy(data.path());
    EXPECT_EQ(winsim::reg_value(state.path(), "ProxyEnable"), (RegValue{"REG_DWORD", 0}));
}

}  // namespace
}  // namespace lv::engine
