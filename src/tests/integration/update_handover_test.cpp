// An installed update ends the process at once and leaves the connection as it was: the real core
// (through the core launcher) connected in proxy mode through the dispatcher, then `install_update`
// of a package signed by a key of the test's own from a local HTTPS update server. The hand-over
// ends the process, so it runs in a child of the test; the test then stops the core the child left.
#include <signal.h>

#include <gtest/gtest.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/src/servers.hpp"
#include "src/main/app_state.hpp"
#include "src/main/commands.hpp"
#include "tests/support/child_dir.hpp"
#include "tests/support/fake_app.hpp"
#include "tests/support/files.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/loopback.hpp"
#include "tests/support/minisign_keys.hpp"
#include "tests/support/pki.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scoped_env.hpp"
#include "updater/settings.hpp"
#include "winsim/state.hpp"

namespace lv::app {
namespace {

using namespace std::chrono_literals;

// What the child records before the hand-over: the core's process and the port the proxy names.
struct Connection {
    std::uint32_t core_pid = 0;
    std::uint16_t http_port = 0;
};

// The folder, the stand-ins' state, the update server and the back end, the same in the death
// test's child (which builds its own copy over the same folder).
struct HandOverFixture {
    test::ChildDir shared;
    std::filesystem::path dir = shared.path();
    test::ScopedEnv env;
    updater::test::MinisignKey key = updater::test::MinisignKey::make(dir / "key");
    test::HttpServer updates{test::shared_pki().good};
    std::string package = "MZ" + std::string(20'000, 'p');
    std::string manifest;
    test::FakeApp app;
    std::shared_ptr<AppState> state;

    HandOverFixture() {
        env.set("SSL_CERT_FILE", test::shared_pki().ca_cert.string());
        env.set("TMPDIR", (dir / "tmp").string());
        env.set("LV_WINSIM_STATE", (dir / "winsim").string());
        env.set("LV_WINSIM_DIR", (std::filesystem::path(LV_BIN_DIR) / "winsim").string());
        for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "http_proxy", "https_proxy", "all_proxy"})
            env.unset(name);
        for (const char* folder : {"tmp", "winsim", "data"}) std::filesystem::create_directories(dir / folder);
        sys::set_log_target(dir / "data" / "app.log");

        updates.http().Get("/updates/windows-x86_64.json", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(manifest, "application/json");
        });
        updates.http().Get("/pkg.exe", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(package, "application/octet-stream");
        });
        updates.start();
        // Written once the server has its port, before anything asks for it.
        manifest = nlohmann::json{
            {"version", "1.3.0"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms",
             {{"windows-x86_64",
               {{"url", updates.url("/pkg.exe")}, {"signature", updater::test::base64(key.sign(package, false))}}}}},
        }.dump();
        updater::UpdateSettings settings;
        settings.endpoints = {updates.url("/updates/{{target}}-{{arch}}.json")};
        settings.pubkey = key.pub_text();
        app.state().manage(std::make_shared<updater::UpdateSettings>(std::move(settings)));

        const auto core_dir = std::filesystem::path(LV_BIN_DIR) / "core";
        state = std::make_shared<AppState>(engine::make_engine(core_dir, dir / "data"), core_dir);
        app.state().manage(state);
        // A shadowsocks server nobody needs to reach: the core listens whether or not it is there.
        *state->servers.lock() = engine::parse_servers(
            R"([{"remarks":"Локальный","outbounds":[{"protocol":"shadowsocks","tag":"proxy","settings":{"servers":[)"
            R"({"address":"127.0.0.1","port":9,"method":"aes-128-gcm","password":"secret"}]},)"
            R"("streamSettings":{"network":"tcp"}},{"protocol":"freedom","tag":"direct"}]}])");
    }

    test::FakeReply::Answer call(std::string command, std::string_view args = "{}") {
        auto sent = test::invoke(invoke_handler, app, std::move(command), args);
        auto answer = sent.reply->wait();
        return answer ? *answer : test::FakeReply::Answer{false, "<no answer>", 0};
    }

    std::filesystem::path record() const { return dir / "connection"; }
    Connection recorded() const {
        Connection c;
        std::istringstream(test::read_text(record())) >> c.core_pid >> c.http_port;
        return c;
    }
};

// Stops the core the child left running, however the test ends.
struct LeftCoreStopper {
    const HandOverFixture& f;
    ~LeftCoreStopper() {
        const auto pid = f.recorded().core_pid;
        if (pid == 0 || test::process_gone(pid)) return;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        for (auto deadline = std::chrono::steady_clock::now() + 10s;
             !test::process_gone(pid) && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(5ms);
        EXPECT_TRUE(test::process_gone(pid)) << "the core the child left could not be stopped";
    }
};

TEST(UpdateHandOver, EndsTheProcessAndLeavesTheCoreAndTheSystemProxyRunning) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    HandOverFixture f;
    LeftCoreStopper stopper{f};
    EXPECT_EXIT(
        {
            // A failure before the hand-over disconnects first: no core is left behind by a failed run.
            auto fail = [&](int code) {
                f.state->engine->lock()->disconnect();
                std::_Exit(code);
            };
            if (f.call("connect", R"({"index":0,"tun":false})").text != "null") fail(3);
            {
                auto engine = f.state->engine->lock();
                if (!engine->xray) fail(4);
                std::ofstream(f.record()) << engine->xray->pid() << ' ' << engine->http_port << '\n';
            }
            auto answer = f.call("install_update");  // answered only when the installation failed
            std::fprintf(stderr, "answered: %s\n", answer.text.c_str());
            fail(9);
        },
        ::testing::ExitedWithCode(0), "");
    ASSERT_EQ(winsim::read_journal(f.dir / "winsim", "ShellExecuteW").size(), 1u) << "the installer was not started";
    const Connection c = f.recorded();
    ASSERT_NE(c.core_pid, 0u);
    EXPECT_EQ(c.http_port, 10809);
    EXPECT_FALSE(test::process_gone(c.core_pid)) << "the core was ended with the program";
    EXPECT_TRUE(test::connect_loopback(c.http_port).valid()) << "the core no longer listens";
    // The proxy is as the connect left it: nothing of the disconnect ran.
    const auto enabled = winsim::reg_value(f.dir / "winsim", "ProxyEnable");
    const auto server = winsim::reg_value(f.dir / "winsim", "ProxyServer");
    ASSERT_TRUE(enabled && server);
    EXPECT_EQ(enabled->data, 1);
    EXPECT_EQ(server->data, fmt::format("127.0.0.1:{}", c.http_port));
    const auto log = test::read_lines(f.dir / "data" / "app.log");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "обновления: ставим 1.3.0");
}

}  // namespace
}  // namespace lv::app
