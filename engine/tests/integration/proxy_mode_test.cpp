// System proxy mode end to end: a subscription through parse_servers, the real core carrying an HTTP
// request to a second core acting as the remote server, the registry and WinINet of the stand-ins
// (on Windows: Wine's own reg.exe, registry and WinINet).
#include "tests/support/engine_fixture.hpp"

#include "engine/src/system_proxy.hpp"
#include "engine/src/servers.hpp"

namespace lv::engine::testing {
namespace {

using ProxyMode = EngineTest;

TEST_F(ProxyMode, ConnectCarriesTrafficAndDisconnectUndoesEverything) {
    RemoteServer remote;
    WebServer web;
    const auto servers = parse_servers(remote.subscription("Локальный сервер"));
    ASSERT_EQ(servers.size(), 1u);

    // The second argument false asks for proxy mode rather than whole traffic, so whole_traffic
    // stays false and no administrator check is run.
    ASSERT_EQ(outcome(engine.connect(servers[0], false)), "ok");
    EXPECT_EQ(engine.status, EngineStatus::Connected);
    EXPECT_NE(engine.socks_port, engine.http_port);
    EXPECT_FALSE(engine.whole_traffic);
    // ProxyServer must name the HTTP inbound, not the SOCKS one; this text is checked in the
    // registry and, without journals, in what WinINet reports.
    const std::string proxy_server = fmt::format("127.0.0.1:{}", engine.http_port);

    EXPECT_EQ(reg("ProxyServer"), (winsim::RegValue{"REG_SZ", proxy_server}));
    EXPECT_EQ(reg("ProxyOverride"), (winsim::RegValue{"REG_SZ", std::string(kBypassList)}));
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 1}));
    // With journalled tools, each WinINet refresh shows as the same two option numbers in this
    // order, so one connect leaves exactly one pair.
    if constexpr (kToolsJournalled) {
        EXPECT_EQ(wininet_options(), (std::vector<std::uint32_t>{39, 37}));
    } else {
        EXPECT_EQ(wininet_proxy(), proxy_server);
    }

    // The core was started as the design says.
    const auto starts = winsim::read_journal(state(), "xray.exe");
    ASSERT_FALSE(starts.empty());
    // The core gets its configuration from the data folder, runs in its own folder, and has the
    // asset variable pointing there so it finds its data files.
    EXPECT_EQ(starts[0]["argv"], sys::Json(Argv{"run", "-c", (data_dir / "xray-config.json").string()}));
    EXPECT_EQ(starts[0]["cwd"], core_dir.string());
    EXPECT_EQ(starts[0]["env"]["XRAY_LOCATION_ASSET"], core_dir.string());

    const std::string key(kInternetSettings);
    // Connect begins with its own disconnect; finding ProxyEnable unset, that disconnect stops
    // after one query, and the three adds follow.
    const std::vector<Argv> connect_regs = {
        {"query", key, "/v", "ProxyEnable"},  // the connect's own disconnect: nothing set yet
        {"add", key, "/v", "ProxyServer", "/t", "REG_SZ", "/d", proxy_server, "/f"},
        {"add", key, "/v", "ProxyOverride", "/t", "REG_SZ", "/d", std::string(kBypassList), "/f"},
        {"add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "1", "/f"},
    };
    if constexpr (kToolsJournalled) {
        EXPECT_EQ(calls("reg"), connect_regs);
    }
    EXPECT_TRUE(calls("powershell").empty()) << "the system proxy needs no administrator check";

    // The request goes through the HTTP inbound to the web server, so both the local core and the
    // remote server carried it.
    const std::string response = get_through_proxy(engine.http_port, web.host_port(), "/hello");
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200")) << response;
    EXPECT_TRUE(response.ends_with(WebServer::kBody)) << response;

    ASSERT_TRUE(engine.xray);
    const int core_pid = static_cast<int>(engine.xray->pid());
    int child_pid = 0;
    // If several child events were journalled, the last one wins; child_pid stays 0 if none was.
    for (const auto& e : starts)
        if (e.value("event", "") == "child") child_pid = e["child_pid"];
    // Under Wine the core is a host process the Windows test cannot see: its ports show its end.
    if constexpr (kToolsJournalled) {
        ASSERT_NE(child_pid, 0) << "the launcher runs the real core as its child";
    }
    const std::uint16_t socks_port = engine.socks_port, http_port = engine.http_port;

    engine.disconnect();
    EXPECT_EQ(engine.status, EngineStatus::Disconnected);
    EXPECT_FALSE(engine.xray);
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 0}));
    // Disconnect only sets ProxyEnable to 0 and leaves ProxyServer holding our address.
    EXPECT_EQ(reg("ProxyServer"), (winsim::RegValue{"REG_SZ", proxy_server}));
    auto all_regs = connect_regs;
    // Disconnect reads ProxyEnable, then reads ProxyServer to see that it names our port, and only
    // then writes 0; two queries come before the single add.
    all_regs.push_back({"query", key, "/v", "ProxyEnable"});
    all_regs.push_back({"query", key, "/v", "ProxyServer"});
    all_regs.push_back({"add", key, "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"});
    if constexpr (kToolsJournalled) {
        EXPECT_EQ(wininet_options(), (std::vector<std::uint32_t>{39, 37, 39, 37}));
        EXPECT_EQ(calls("reg"), all_regs);
    } else {
        EXPECT_EQ(wininet_proxy(), std::nullopt);
    }
    // core_pid is checked at once because disconnect has already ended it; the child and the ports
    // may lag, so they are polled with eventually.
    EXPECT_TRUE(process_gone(core_pid));
    if constexpr (kToolsJournalled) {
        EXPECT_TRUE(eventually([&] { return process_gone(child_pid); }));
    }
    // On a POSIX host the killed launcher is the core; under Wine the host core is ended by its
    // supervisor a moment after the launcher (on Windows the real core is the process killed).
    EXPECT_TRUE(eventually([&] { return !connect_loopback_once(socks_port) && !connect_loopback_once(http_port); }));

    // connect_lines gives the lines the connect itself logs; the core path, the config path and
    // the listening notice follow in that order.
    auto expected = connect_lines("Локальный сервер", false);
    for (std::string line : {"ядро: " + (core_dir / "xray.exe").string(),
                             "конфиг: " + (data_dir / "xray-config.json").string(), std::string("ядро слушает порт")})
        expected.push_back(line);
    EXPECT_EQ(log_lines(), expected);
}

// A second connect on the same engine ends the first core before starting its own, so exactly one
// core process remains.
TEST_F(ProxyMode, ConnectWhileConnectedDisconnectsFirstAndLeavesOneCore) {
    set_core_mode("listen");
    const Server server = fake_server();
    ASSERT_EQ(outcome(engine.connect(server, false)), "ok");
    const int first = static_cast<int>(engine.xray->pid());
    ASSERT_EQ(outcome(engine.connect(server, false)), "ok");
    const int second = static_cast<int>(engine.xray->pid());

    EXPECT_NE(first, second);
    EXPECT_TRUE(process_gone(first));
    EXPECT_EQ(processes_of(core_dir / "xray.exe"), 1);
    EXPECT_EQ(engine.status, EngineStatus::Connected);
    // Switched off by the second connect's disconnect, then set again.
    if constexpr (kToolsJournalled) {
        // Three pairs: set by the first connect, cleared by the second connect's own disconnect,
        // then set again.
        EXPECT_EQ(wininet_options(), (std::vector<std::uint32_t>{39, 37, 39, 37, 39, 37}));
    } else {
        EXPECT_EQ(wininet_proxy(), fmt::format("127.0.0.1:{}", engine.http_port));
    }
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 1}));

    // A failing connect after that ends disconnected: proxy off, no core.
    Server broken = server;
    // "[]" is valid JSON but not an object, so this connect fails after its own disconnect has
    // already run; the engine ends disconnected with the proxy off.
    broken.config = "[]";
    EXPECT_EQ(outcome(engine.connect(broken, false)), "конфиг сервера должен быть объектом");
    EXPECT_EQ(engine.status, EngineStatus::Disconnected);
    EXPECT_FALSE(engine.xray);
    EXPECT_TRUE(process_gone(second));
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 0}));
}

// A whole-traffic request made while connected first tears down the running proxy and then
// refuses; whole_traffic still records what was asked.
TEST_F(ProxyMode, WholeTrafficRefusedWithoutAdministratorRightsAfterTearingDown) {
    set_core_mode("listen");
    ASSERT_EQ(outcome(engine.connect(fake_server(), false)), "ok");
    const int core = static_cast<int>(engine.xray->pid());
    const auto logged = log_lines();

    EXPECT_EQ(outcome(engine.connect(fake_server(), true)), std::string(kNeedsAdmin));
    EXPECT_EQ(engine.status, EngineStatus::Disconnected);
    EXPECT_TRUE(engine.whole_traffic);
    EXPECT_TRUE(process_gone(core));
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 0}));
    EXPECT_EQ(log_lines(), logged) << "the refusal logs nothing";
}

TEST_F(ProxyMode, TakenUsualPortIsReplacedAndLogged) {
    set_core_mode("listen");
    HeldPort taken(10808);
    // taken.ok() is false when another program already holds 10808; a successful connection to the
    // port still meets the precondition.
    ASSERT_TRUE(taken.ok() || connect_loopback_once(10808)) << "10808 must be held, by this test or another program";

    ASSERT_EQ(outcome(engine.connect(fake_server(), false)), "ok");
    EXPECT_NE(engine.socks_port, 10808);
    EXPECT_NE(engine.socks_port, engine.http_port);
    EXPECT_EQ(reg("ProxyServer"), (winsim::RegValue{"REG_SZ", fmt::format("127.0.0.1:{}", engine.http_port)}));
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    // The port choice is logged before the connect line, with the ports actually taken, which
    // differ from 10808 and from each other.
    EXPECT_EQ(lines[0], fmt::format("привычные порты заняты, берём свои: socks {}, http {}", engine.socks_port,
                                    engine.http_port));
    EXPECT_EQ(lines[1], "подключение: сервер «Тестовый», режим прокси");
}

// The Engine lives as long as any EngineHandle; only dropping the last one disconnects, ending the
// core and switching the proxy off.
TEST_F(ProxyMode, ReleasingTheLastHandleDisconnects) {
    set_core_mode("listen");
    EngineHandle handle = make_engine(core_dir, data_dir);
    int pid = 0;
    {
        // The locked view stays inside this block, so the Engine is no longer locked when the
        // handles are copied and dropped below.
        auto locked = handle->lock();
        ASSERT_EQ(outcome(locked->connect(fake_server(), false)), "ok");
        pid = static_cast<int>(locked->xray->pid());
    }
    EngineHandle copy = handle;
    handle.reset();
    // Resetting one handle while the copy remains must not disconnect: the core keeps running and
    // ProxyEnable stays 1.
    EXPECT_FALSE(process_gone(pid)) << "another handle still holds the Engine";
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 1}));

    copy.reset();
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 0}));
}

}  // namespace
}  // namespace lv::engine::testing
