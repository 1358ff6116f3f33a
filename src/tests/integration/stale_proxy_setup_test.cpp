// Set-up with the real steps against the stand-ins' registry. Whether the proxy's port still answers
// decides what set-up does, so this runs under the fixed ports' lock: no core of another test may
// be listening on 10809 meanwhile.
#include <gtest/gtest.h>

#include <string>

#include "src/main/startup.hpp"
#include "src/tests/recording_steps.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/winsim_state.hpp"

namespace lv::app {
namespace {

using namespace fakes;

// A run that ended while connected left the system proxy naming its core; set-up, with the real
// steps and the reg stand-in, switches it off and leaves a proxy of another program alone.
TEST(SetupApp, SwitchesOffTheSystemProxyALostRunLeftBehind) {
    struct Case { std::string server; int enable_after; };
    const Case cases[] = {{"127.0.0.1:10809", 0}, {"127.0.0.1:3128", 1}, {"192.168.1.10:10809", 1}};
    for (const auto& c : cases) {
        winsim::TestState winsim_state;
        lv::test::TempDir tmp;
        winsim::set_reg_value(winsim_state.path(), "ProxyEnable", {"REG_DWORD", 1});
        winsim::set_reg_value(winsim_state.path(), "ProxyServer", {"REG_SZ", c.server});
        int enable_after_setup = -1;
        {
            test::FakeApp app;
            app.exe_dir = tmp / "bin";
            app.data_dir = tmp / "data";
            ASSERT_TRUE(setup_app(app, real_setup_steps()));
            enable_after_setup = winsim::reg_value(winsim_state.path(), "ProxyEnable")->data.get<int>();
        }
        EXPECT_EQ(enable_after_setup, c.enable_after) << c.server;
        EXPECT_EQ(winsim::reg_value(winsim_state.path(), "ProxyServer"), (winsim::RegValue{"REG_SZ", c.server}));
    }
}

}  // namespace
}  // namespace lv::app
