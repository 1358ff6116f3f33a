// Whole-traffic mode end to end with the real core: the host route, the bridge and its adapter, the
// adapter's address and DNS, both half-default routes, and all of it gone after disconnect.
#include "tests/support/engine_fixture.hpp"

#include "engine/src/servers.hpp"

namespace lv::engine::testing {
namespace {

using TunMode = EngineTest;

// The two half-default route deletions, given by destination, mask and gateway with no interface;
// the route journal expects them before the adds on connect and again on disconnect.
const Argv kLeftoverDelete1 = {"delete", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1"};
const Argv kLeftoverDelete2 = {"delete", "128.0.0.0", "mask", "128.0.0.0", "198.18.0.1"};

// Connects in whole-traffic mode, checks every tool call and piece of state the tunnel leaves
// behind, then disconnects and checks that only the original default route and no processes
// remain.
TEST_F(TunMode, ConnectBringsTheTunnelUpAndDisconnectTakesItAllDown) {
    RemoteServer remote;
    const auto servers = parse_servers(remote.subscription("Локальный сервер"));
    ASSERT_EQ(servers.size(), 1u);
    ASSERT_EQ(servers[0].address, "127.0.0.1");
    // The connect path begins with the administrator check, so it is set to pass; the single
    // default route is all the route table holds before connect.
    winsim::set_admin(state(), true);
    winsim::set_routes(state(), {default_route()});

    // The second argument true asks for whole-traffic mode, which the next checks see as
    // engine.whole_traffic.
    ASSERT_EQ(outcome(engine.connect(servers[0], true)), "ok");
    EXPECT_EQ(engine.status, EngineStatus::Connected);
    EXPECT_TRUE(engine.whole_traffic);

    const std::vector<winsim::Route> up = {
        default_route(),
        {"127.0.0.1", "255.255.255.255", "192.168.1.1", 1, std::nullopt},
        {"0.0.0.0", "128.0.0.0", "198.18.0.1", 1, 17},
        {"128.0.0.0", "128.0.0.0", "198.18.0.1", 1, 17},
    };
    EXPECT_EQ(winsim::routes(state()), up);
    EXPECT_EQ(adapter(), 17u);
    // tun.routes records the hosts that got host routes and default_routes records that the halves
    // were added; disconnect is expected to clear both.
    EXPECT_EQ(engine.tun.routes, std::vector<std::string>{"127.0.0.1"});
    EXPECT_TRUE(engine.tun.default_routes);
    ASSERT_TRUE(engine.tun.child);
    // The pids are read now because disconnect resets tun.child, and they are needed afterwards to
    // confirm that both processes ended.
    const int bridge_pid = static_cast<int>(engine.tun.child->pid());
    const int core_pid = static_cast<int>(engine.xray->pid());

    // Exactly one bridge start: it opens the LumenvaultTun device, forwards to the engine's own
    // SOCKS port, and runs from the core folder.
    const auto bridge = winsim::read_journal(state(), "tun2socks");
    ASSERT_EQ(bridge.size(), 1u);
    EXPECT_EQ(bridge[0]["argv"], sys::Json(Argv{"--device", "tun://LumenvaultTun", "--proxy",
                                           fmt::format("socks5://127.0.0.1:{}", engine.socks_port), "--loglevel",
                                           "warning"}));
    EXPECT_EQ(bridge[0]["cwd"], core_dir.string());
    EXPECT_EQ(calls("netsh"),
              (std::vector<Argv>{
                  {"interface", "ip", "set", "address", "name=LumenvaultTun", "static", "198.18.0.1", "255.255.255.0"},
                  {"interface", "ip", "set", "dns", "name=LumenvaultTun", "static", "1.1.1.1"},
                  {"interface", "ip", "add", "dns", "name=LumenvaultTun", "8.8.8.8", "index=2"},
              }));
    EXPECT_FALSE(reg("ProxyEnable")) << "whole-traffic mode leaves the system proxy alone";

    // The administrator check, a leftover bridge of this folder stopped, the gateway, then the adapter
    // asked for until it is up.
    std::vector<std::string> scripts;
    // Collects the handler name of each PowerShell call in order; value with a default turns an
    // entry without a handler into an empty string, which fails the comparisons.
    for (const auto& e : winsim::read_journal(state(), "powershell")) scripts.push_back(e.value("handler", ""));
    // Three fixed calls plus at least one adapter poll; the number of polls varies, so the tail is
    // checked in a loop instead of by count.
    ASSERT_GE(scripts.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(scripts.begin(), scripts.begin() + 3),
              (std::vector<std::string>{"is-admin", "stop-process-by-path", "default-gateway"}));
    for (size_t i = 3; i < scripts.size(); ++i) EXPECT_EQ(scripts[i], "adapter-index") << i;
    // The stop-process-by-path script must name this folder's tun2socks.exe, so only a leftover
    // started from here is stopped.
    EXPECT_NE(winsim::read_journal(state(), "powershell")[1]["argv"].back().get<std::string>().find(
                  (core_dir / "tun2socks.exe").string()),
              std::string::npos);
    EXPECT_TRUE(sys::read_utf8_file(data_dir / "tun2socks.log").find("adapter LumenvaultTun up") != std::string::npos);

    engine.disconnect();
    EXPECT_EQ(engine.status, EngineStatus::Disconnected);
    // Disconnect removes everything connect added, leaving the route table as it was set before
    // connect.
    EXPECT_EQ(winsim::routes(state()), std::vector<winsim::Route>{default_route()});
    EXPECT_FALSE(adapter());
    EXPECT_TRUE(process_gone(bridge_pid));
    EXPECT_TRUE(process_gone(core_pid));
    EXPECT_FALSE(engine.tun.child);
    EXPECT_TRUE(engine.tun.routes.empty());
    EXPECT_FALSE(engine.tun.default_routes);
    // The leftover deletions run on connect even though no half routes exist yet. On disconnect
    // the host route is deleted by destination and mask alone.
    EXPECT_EQ(calls("route"), (std::vector<Argv>{
                                  kLeftoverDelete1,
                                  kLeftoverDelete2,
                                  {"add", "127.0.0.1", "mask", "255.255.255.255", "192.168.1.1", "metric", "1"},
                                  {"add", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "17"},
                                  {"add", "128.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "17"},
                                  kLeftoverDelete1,
                                  kLeftoverDelete2,
                                  {"delete", "127.0.0.1", "mask", "255.255.255.255"},
                              }));

    // The expected log is the common connect lines followed by the whole-traffic ones in this
    // order, compared byte for byte.
    auto expected = connect_lines("Локальный сервер", true);
    for (std::string line : {"ядро: " + (core_dir / "xray.exe").string(),
                             "конфиг: " + (data_dir / "xray-config.json").string(), std::string("ядро слушает порт"),
                             std::string("шлюз: 192.168.1.1"), std::string("маршруты до серверов: [\"127.0.0.1\"]"),
                             std::string("адаптер поднят, индекс 17")})
        expected.push_back(line);
    EXPECT_EQ(log_lines(), expected);
}

// The bridge, like the core, is started from a program folder named in a legacy encoding (CP1251
// bytes) as the bytes it is.
TEST_F(TunMode, ConnectsFromAProgramFolderWhoseNameIsNotUtf8) {
    RemoteServer remote;
    const auto servers = parse_servers(remote.subscription("Локальный сервер"));
    ASSERT_EQ(servers.size(), 1u);
    winsim::set_admin(state(), true);
    winsim::set_routes(state(), {default_route()});
    // The program folder's name is raw bytes that are not valid UTF-8, and the core is placed
    // there.
    const fs::path core = private_core(root.path() / "\xcf\xf0\xee\xf4\xe8\xeb\xfc");  // "Профиль"

    // A separate Engine is built on that folder instead of the fixture's engine.
    Engine here(core, data_dir);
    ASSERT_EQ(outcome(here.connect(servers[0], true)), "ok");
    EXPECT_EQ(adapter(), 17u);
    // Exactly one bridge runs from the non-UTF-8 path, so the path was passed through unchanged.
    EXPECT_EQ(processes_of(core / "tun2socks.exe"), 1);
    here.disconnect();
    EXPECT_FALSE(adapter());
    // The adapter is gone at once, while the process count is polled with eventually until it
    // drops to zero.
    EXPECT_TRUE(eventually([&] { return processes_of(core / "tun2socks.exe") == 0; }));
}

// A default TunState has no child, no host routes and no default routes, so stopping it must leave
// the journal empty: not even a route or netsh call.
TEST_F(TunMode, StopTunOnAnIdleStateRunsNoTool) {
    TunState idle;
    stop_tun(idle);
    EXPECT_TRUE(winsim::read_journal(state()).empty());
}

// The leftover clean-up stops a core and a bridge started from the folder (and no copy elsewhere) and
// deletes the half-default routes; host routes and the system proxy stay.
TEST_F(TunMode, KillStaleStopsLeftoversOfThisFolderOnly) {
    // Both leftovers below are started directly, not through connect, with these modes set
    // beforehand.
    set_core_mode("never-listen");
    set_bridge_mode("no-adapter");
    test::TempDir elsewhere;
    const fs::path other_core = private_core(elsewhere.path());
    // Starts a program hidden with its output discarded; a failed start throws, ending the test
    // instead of leaving no child to check.
    auto start = [](const fs::path& program, Argv args) {
        sys::Command command = sys::hidden_command(program.string());
        command.args = std::move(args);
        command.stdout_stream = sys::Stdio::null();
        command.stderr_stream = sys::Stdio::null();
        auto child = sys::start_process(command);
        if (!child) throw std::runtime_error(child.error());
        return std::move(*child);
    };
    const Argv core_args = {"run", "-c", (data_dir / "none.json").string()};
    const Argv bridge_args = {"--device", "tun://LumenvaultTun", "--proxy", "socks5://127.0.0.1:1", "--loglevel",
                              "warning"};
    sys::ChildProcess core = start(core_dir / "xray.exe", core_args);
    sys::ChildProcess bridge = start(core_dir / "tun2socks.exe", bridge_args);
    // The same file name run from another folder, which kill_stale must leave running.
    sys::ChildProcess other = start(other_core / "xray.exe", core_args);
    // Leftover state: both half routes and a host route, beside the default route.
    winsim::set_routes(state(), {default_route(),
                                 {"0.0.0.0", "128.0.0.0", "198.18.0.1", 1, 17},
                                 {"128.0.0.0", "128.0.0.0", "198.18.0.1", 1, 17},
                                 {"127.0.0.1", "255.255.255.255", "192.168.1.1", 1, std::nullopt}});
    // An enabled system proxy that kill_stale is expected to leave as it is.
    winsim::set_reg_value(state(), "ProxyEnable", {"REG_DWORD", 1});
    winsim::set_reg_value(state(), "ProxyServer", {"REG_SZ", "127.0.0.1:10809"});

    kill_stale(core_dir);

    // Exit is polled because the stop need not have finished when kill_stale returns.
    EXPECT_TRUE(eventually([&] { return core.has_exited() && bridge.has_exited(); }));
    EXPECT_FALSE(other.has_exited());
    EXPECT_EQ(winsim::routes(state()),
              (std::vector<winsim::Route>{default_route(),
                                          {"127.0.0.1", "255.255.255.255", "192.168.1.1", 1, std::nullopt}}));
    EXPECT_EQ(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 1}));
    (void)other.kill();
    (void)other.wait();
    (void)core.wait();
    (void)bridge.wait();
}

// The bridge stand-in's adapter lives only while the bridge that made it runs.
TEST_F(TunMode, AdapterIndexOnlyWhileItsBridgeRuns) {
    // Connects in whole-traffic mode, then kills the bridge directly without disconnect, so only
    // the bridge's exit can end the adapter.
    winsim::set_admin(state(), true);
    winsim::set_routes(state(), {default_route()});
    set_core_mode("listen");
    ASSERT_EQ(outcome(engine.connect(fake_server(), true)), "ok");
    // While the bridge runs, the adapter-index script answers 17.
    EXPECT_EQ(sys::run_powershell(kAdapterIndexScript), "17");
    (void)engine.tun.child->kill();
    (void)engine.tun.child->wait();
    // With the bridge gone the script gives no answer at all, not an empty or stale index.
    EXPECT_EQ(sys::run_powershell(kAdapterIndexScript), std::nullopt);
}

}  // namespace
}  // namespace lv::engine::testing
