// Every way a connect can fail: its text, what it logged and that it undid everything it had done.
#include "tests/support/engine_fixture.hpp"

#include <sys/stat.h>

#include "engine/src/ports.hpp"
#include "engine/src/system_proxy.hpp"
#include "engine/src/tun/tun.hpp"

// The table names only what each case needs; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace lv::engine::testing {
namespace {

// Log lines expected from the connect. `{core}`, `{data}` and `{socks}` are replaced by `fill`
// with this test's folders and socks port.
const std::string kConnectProxy = "подключение: сервер «Тестовый», режим прокси";
const std::string kConnectTun = "подключение: сервер «Тестовый», режим весь трафик";
const std::string kCoreLine = "ядро: {core}/xray.exe";
const std::string kConfigLine = "конфиг: {data}/xray-config.json";
const std::string kListens = "ядро слушает порт";
const std::string kGateway = "шлюз: 192.168.1.1";
const std::string kRoutesLine = "маршруты до серверов: [\"127.0.0.1\"]";
const std::string kAdapterUp = "адаптер поднят, индекс 17";
const std::string kNoAdapter = "виртуальный адаптер не появился. Проверьте, что рядом с приложением лежит wintun.dll. ";
const std::string kBridgeStarted = "bridge: device LumenvaultTun, proxy socks5://127.0.0.1:{socks}";

const Argv kLeftover1 = {"delete", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1"};
const Argv kLeftover2 = {"delete", "128.0.0.0", "mask", "128.0.0.0", "198.18.0.1"};
const Argv kAddHost = {"add", "127.0.0.1", "mask", "255.255.255.255", "192.168.1.1", "metric", "1"};
const Argv kAddHalf1 = {"add", "0.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "17"};
const Argv kAddHalf2 = {"add", "128.0.0.0", "mask", "128.0.0.0", "198.18.0.1", "metric", "1", "if", "17"};
const Argv kDeleteHost = {"delete", "127.0.0.1", "mask", "255.255.255.255"};

class ConnectFailure;

// One failing connect: how to set it up, and everything that must be seen afterwards.
struct Case {
    std::string name;
    bool tun = false;
    std::function<void(ConnectFailure&)> arrange;
    std::string failure;           // exact, with {core} and {data} for the folders; empty: not checked
    std::vector<std::string> log;  // the whole of app.log
    // When false the log is not compared line by line, and `check` inspects it instead.
    bool log_exact = true;
    std::vector<Argv> route_calls;  // every route run, in order
    // Whether xray-config.json exists afterwards as a regular file. A directory in its place
    // counts as not written.
    bool config_written = true;
    // When true, the tun2socks journal must hold exactly one run, and none otherwise.
    bool bridge_started = false;
    // Fails before this wait could have run out: the failure is seen, not waited for. The wait itself,
    // not a figure of seconds, so a loaded machine cannot make a sound connect miss it.
    std::optional<std::chrono::milliseconds> within;
    std::function<void(ConnectFailure&)> check;  // what else must hold afterwards
};

// Makes gtest print a case by its name rather than by its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class ConnectFailure : public EngineTest, public ::testing::WithParamInterface<Case> {
public:
    // Replaces every occurrence of each placeholder. The search resumes after the inserted value,
    // so a folder path that itself contains "{core}" is not expanded again. E.g. "{core}/xray.exe"
    // becomes core_dir + "/xray.exe".
    std::string fill(std::string text) const {
        for (auto [name, value] : {std::pair{"{core}", core_dir.string()}, std::pair{"{data}", data_dir.string()},
                                   std::pair{"{socks}", std::to_string(engine.socks_port)}}) {
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
                text.replace(at, std::string_view(name).size(), value);
        }
        return text;
    }
    // Splits each expected entry the way the log file splits, e.g. kPortLog + "fake core: started,
    // never listens" becomes two expected lines.
    std::vector<std::string> fill(const std::vector<std::string>& lines) const {
        std::vector<std::string> filled;
        for (const auto& line : lines) {
            // A line with inner line feeds is several lines in the log.
            for (auto part : sys::split_lines(line)) filled.push_back(fill(std::string(part)));
        }
        return filled;
    }
    void fail_reg_write(int write) const {
        // The first reg call is the connect's own disconnect asking for ProxyEnable; the writes follow.
        winsim::fail_calls(state(), "reg", {2 + write});
    }
    // Each case's `arrange` may change this before the connect; it is what `connect` is given.
    Server server = fake_server();
};

// The refusal line a failed connect logs, and the prefix of a failure's text in the log.
std::string rejected(const std::string& failure) { return "отказ: " + failure; }

// Set-up a whole-traffic connect needs to get past its first checks: administrator rights, a
// default route for the gateway, and a core that opens its port.
void tun_ready(ConnectFailure& t) {
    winsim::set_admin(t.state(), true);
    winsim::set_routes(t.state(), {default_route()});
    t.set_core_mode("listen");
}

const std::string kCoreTail = "ядро не приняло конфиг сервера и не открыло порт.\n";
const std::string kPortLog = "ядро не открыло порт. Хвост журнала:\n";
const std::string kNoRoute =
    "не удалось проложить маршрут до сервера. Без него весь трафик, включая трафик самого ядра, ушёл бы в туннель и "
    "соединение зациклилось бы.";

std::vector<Case> cases() {
    std::vector<Case> all;
    // The rights check comes before any logging or config writing. `whole_traffic` still records
    // the requested mode, as the common check expects for every case.
    all.push_back({.name = "WholeTrafficWithoutAdministratorRights",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) { t.set_core_mode("listen"); },
                   .failure = "режим «весь трафик» требует запуска от имени администратора",
                   .log = {},  // nothing at all, not even a refusal
                   .config_written = false,
                   .check = [](ConnectFailure& t) { EXPECT_TRUE(t.engine.whole_traffic); }});
    all.push_back({.name = "MissingCore",
                   .arrange = [](ConnectFailure& t) { fs::remove(t.core_dir / "xray.exe"); },
                   .failure = "не найдено ядро Xray: {core}/xray.exe. Переустановите приложение.",
                   .log = {kConnectProxy, kCoreLine,
                           rejected("не найдено ядро Xray: {core}/xray.exe. Переустановите приложение.")},
                   .config_written = false});
    all.push_back({.name = "ServerConfigNotAnObject",
                   .arrange = [](ConnectFailure& t) { t.server.config = "[1,2]"; },
                   .failure = "конфиг сервера должен быть объектом",
                   .log = {kConnectProxy, kCoreLine, rejected("конфиг сервера должен быть объектом")},
                   .config_written = false});
    // A directory where the config file goes makes the write fail with the system's "Is a
    // directory".
    all.push_back({.name = "ConfigFileCannotBeWritten",
                   .arrange = [](ConnectFailure& t) { fs::create_directory(t.data_dir / "xray-config.json"); },
                   .failure = "не удалось сохранить конфиг ядра: Is a directory",
                   .log = {kConnectProxy, kCoreLine, rejected("не удалось сохранить конфиг ядра: Is a directory")},
                   .config_written = false});
    // Dropping the execute bits makes the start fail with Permission denied. The config was
    // written first, so `config_written` stays true.
    all.push_back({.name = "CoreCannotBeStarted",
                   .arrange = [](ConnectFailure& t) { ::chmod((t.core_dir / "xray.exe").c_str(), 0644); },
                   .failure = "не удалось запустить ядро: Permission denied",
                   .log = {kConnectProxy, kCoreLine, kConfigLine, rejected("не удалось запустить ядро: Permission denied")}});
    // The core's log tail appears twice: after the port line, and again inside the refusal, whose
    // text spans two log lines.
    all.push_back({.name = "CoreNeverListens",
                   .arrange = [](ConnectFailure& t) { t.set_core_mode("never-listen"); },
                   .failure = kCoreTail + "fake core: started, never listens",
                   .log = {kConnectProxy, kCoreLine, kConfigLine, kPortLog + "fake core: started, never listens",
                           rejected(kCoreTail + "fake core: started, never listens")}});
    // Once the core has ended it cannot open its port: the wait ends at once, not after 6 seconds.
    all.push_back({.name = "CoreExitsAtOnce",
                   .arrange = [](ConnectFailure& t) { t.set_core_mode("exit-now"); },
                   .failure = kCoreTail + "Failed to start: fake core exits at once",
                   .log = {kConnectProxy, kCoreLine, kConfigLine, kPortLog + "Failed to start: fake core exits at once",
                           rejected(kCoreTail + "Failed to start: fake core exits at once")},
                   .within = kPortWait});
    // An unknown outbound protocol makes the real core exit. `within` shows the exit is seen
    // rather than waited out.
    all.push_back({.name = "RealCoreRejectsTheServerConfig",
                   .arrange = [](ConnectFailure& t) {
                       t.server.config = R"({"outbounds":[{"protocol":"no-such-protocol"}]})";
                   },
                   // The real core's own words make the tail; only the frame is checked.
                   .log_exact = false,
                   .within = kPortWait,
                   .check = [](ConnectFailure& t) {
                       // ..., config, the port line, the tail, the refusal, the tail again
                       const auto lines = t.log_lines();
                       // Finds the port line, then checks that the line before it is the config
                       // line.
                       const auto port_line = std::find(lines.begin(), lines.end(), "ядро не открыло порт. Хвост журнала:");
                       ASSERT_NE(port_line, lines.end());
                       EXPECT_EQ(*(port_line - 1), t.fill(kConfigLine));
                       const auto refusal = std::find(port_line, lines.end(),
                                                      "отказ: ядро не приняло конфиг сервера и не открыло порт.");
                       ASSERT_NE(refusal, lines.end());
                       // The tail is what lies between the port line and the refusal: one to four
                       // lines, since the core tail keeps at most four. The refusal text carries
                       // the same tail, so the lines after the refusal must repeat it.
                       const std::vector<std::string> tail(port_line + 1, refusal);
                       EXPECT_FALSE(tail.empty());
                       EXPECT_LE(tail.size(), 4u);
                       EXPECT_EQ(std::vector<std::string>(refusal + 1, lines.end()), tail);
                   }});
    const std::string reg_written[] = {"ProxyServer", "ProxyOverride", "ProxyEnable"};
    // One case per registry write, failing in turn at ProxyServer, ProxyOverride and ProxyEnable.
    // E.g. `write` 2 leaves ProxyServer and ProxyOverride set and ProxyEnable absent.
    for (int write = 0; write < 3; ++write) {
        all.push_back({.name = "RegFailsAtWrite" + std::to_string(write + 1) + reg_written[write],
                       .arrange = [write](ConnectFailure& t) {
                           t.set_core_mode("listen");
                           t.fail_reg_write(write);
                       },
                       .failure = std::string(kProxyWriteFailed),
                       .log = {kConnectProxy, kCoreLine, kConfigLine, kListens, rejected(std::string(kProxyWriteFailed))},
                       .check = [write](ConnectFailure& t) {
                           // What the earlier writes wrote stays; WinINet is not told.
                           EXPECT_EQ(t.reg("ProxyServer").has_value(), write > 0);
                           EXPECT_EQ(t.reg("ProxyOverride").has_value(), write > 1);
                           EXPECT_FALSE(t.reg("ProxyEnable"));
                           EXPECT_TRUE(t.wininet_options().empty());
                       }});
    }
    // The tool ran but could not keep the value: a failed write, not a proxy that was set.
    all.push_back({.name = "RegCannotSaveTheValue",
                   .arrange = [](ConnectFailure& t) {
                       t.set_core_mode("listen");
                       // A directory where the simulator keeps its registry file lets reg run but
                       // not save, so the write counts as failed.
                       fs::create_directory(t.state() / "registry.json");
                   },
                   .failure = std::string(kProxyWriteFailed),
                   .log = {kConnectProxy, kCoreLine, kConfigLine, kListens, rejected(std::string(kProxyWriteFailed))},
                   .check = [](ConnectFailure& t) {
                       EXPECT_EQ(t.calls("reg").size(), 3u) << "the first write failed; disconnect asked once";
                       EXPECT_TRUE(t.wininet_options().empty());
                   }});
    all.push_back({.name = "RegCannotBeStarted",
                   .arrange = [](ConnectFailure& t) {
                       t.set_core_mode("listen");
                       // A tool folder without reg.
                       const fs::path tools = t.root.path() / "tools";
                       fs::create_directory(tools);
                       for (const char* tool : {"route", "netsh", "powershell"})
                           fs::create_symlink(fs::path(LV_BIN_DIR) / "winsim" / tool, tools / tool);
                       ::setenv("LV_WINSIM_DIR", tools.c_str(), 1);
                   },
                   .failure = std::string(kProxyWriteFailed),
                   .log = {kConnectProxy, kCoreLine, kConfigLine, kListens, rejected(std::string(kProxyWriteFailed))},
                   .check = [](ConnectFailure& t) { EXPECT_TRUE(winsim::read_journal(t.state(), "reg").empty()); }});

    // The bridge is looked for before any route command, so `route_calls` stays empty.
    all.push_back({.name = "BridgeMissing",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       fs::remove(t.core_dir / "tun2socks.exe");
                   },
                   .failure = "не найден мост tun2socks: {core}/tun2socks.exe. Переустановите приложение.",
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens,
                           rejected("не найден мост tun2socks: {core}/tun2socks.exe. Переустановите приложение.")},
                   .route_calls = {}});
    // The leftover deletes run first, then finding no gateway ends the connect before any route is
    // added.
    all.push_back({.name = "NoDefaultGateway",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       winsim::set_routes(t.state(), {});
                   },
                   .failure = "не удалось определить основной шлюз — проверьте подключение к сети",
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens,
                           rejected("не удалось определить основной шлюз — проверьте подключение к сети")},
                   .route_calls = {kLeftover1, kLeftover2}});
    all.push_back({.name = "NoHostRoute",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       // Route call 3 is the host route add, after the two leftover deletes. Its
                       // failure leaves the server route list empty.
                       winsim::fail_calls(t.state(), "route", {3});
                   },
                   .failure = kNoRoute,
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, "маршруты до серверов: []",
                           rejected(kNoRoute)},
                   .route_calls = {kLeftover1, kLeftover2, kAddHost}});
    all.push_back({.name = "ServerWithIpv6AddressOnly",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       // An IPv6-only address gives no IPv4 address, so no host route add is even
                       // tried.
                       t.server.address = "::1";
                   },
                   .failure = kNoRoute,
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, "маршруты до серверов: []",
                           rejected(kNoRoute)},
                   .route_calls = {kLeftover1, kLeftover2}});
    all.push_back({.name = "BridgeCannotBeStarted",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       ::chmod((t.core_dir / "tun2socks.exe").c_str(), 0644);
                   },
                   .failure = "не удалось запустить мост: Permission denied",
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, kRoutesLine,
                           rejected("не удалось запустить мост: Permission denied")},
                   // The host route stays for the disconnect, which removes it.
                   .route_calls = {kLeftover1, kLeftover2, kAddHost, kDeleteHost}});
    // The bridge log tail is newest first and joined by spaces. The file order "device ... proxy
    // ...", "cannot load the driver library", "stopped" reads here in reverse.
    const std::string exit_tail =
        "bridge: stopped bridge: cannot load the driver library " + kBridgeStarted;
    all.push_back({.name = "BridgeExitsAtOnce",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       t.set_bridge_mode("exit-now");
                   },
                   .failure = kNoAdapter + exit_tail,
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, kRoutesLine,
                           rejected(kNoAdapter + exit_tail)},
                   .route_calls = {kLeftover1, kLeftover2, kAddHost, kDeleteHost},
                   .bridge_started = true,
                   .within = kAdapterWait});
    // Two bridge lines, newest first, as in `exit_tail`.
    const std::string never_tail = "bridge: adapter LumenvaultTun did not come up " + kBridgeStarted;
    all.push_back({.name = "AdapterNeverAppears",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       t.set_bridge_mode("no-adapter");
                   },
                   .failure = kNoAdapter + never_tail,
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, kRoutesLine,
                           rejected(kNoAdapter + never_tail)},
                   .route_calls = {kLeftover1, kLeftover2, kAddHost, kDeleteHost},
                   .bridge_started = true});
    const std::string no_split = "не удалось направить трафик в туннель — маршруты не добавились";
    all.push_back({.name = "FirstHalfDefaultRouteFails",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       // Call 4 is the first half-route add. Once it fails, only the host route is
                       // deleted.
                       winsim::fail_calls(t.state(), "route", {4});
                   },
                   .failure = no_split,
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, kRoutesLine, kAdapterUp,
                           rejected(no_split)},
                   // Nothing half-default was added, so nothing half-default is deleted.
                   .route_calls = {kLeftover1, kLeftover2, kAddHost, kAddHalf1, kDeleteHost},
                   .bridge_started = true});
    all.push_back({.name = "SecondHalfDefaultRouteFails",
                   .tun = true,
                   .arrange = [](ConnectFailure& t) {
                       tun_ready(t);
                       // Call 5 is the second half-route add. The first half was added, so both
                       // half deletes run again before the host route is deleted.
                       winsim::fail_calls(t.state(), "route", {5});
                   },
                   .failure = no_split,
                   .log = {kConnectTun, kCoreLine, kConfigLine, kListens, kGateway, kRoutesLine, kAdapterUp,
                           rejected(no_split)},
                   .route_calls = {kLeftover1, kLeftover2, kAddHost, kAddHalf1, kAddHalf2, kLeftover1, kLeftover2,
                                   kDeleteHost},
                   .bridge_started = true});
    return all;
}

TEST_P(ConnectFailure, FailsWithItsTextLogsItAndUndoesEverything) {
    const Case& c = GetParam();
    if (c.arrange) c.arrange(*this);
    // Taken after `arrange`, so routes the set-up installed are part of the baseline the final
    // check compares against.
    const auto routes_before = winsim::routes(state());

    const auto start = std::chrono::steady_clock::now();
    // Only the connect is timed, not the set-up, for the `within` check.
    const auto result = engine.connect(server, c.tun);
    const auto took = std::chrono::steady_clock::now() - start;

    ASSERT_FALSE(result);
    if (!c.failure.empty()) {
        EXPECT_EQ(result.error(), fill(c.failure));
    }
    if (c.log_exact) {
        auto expected = fill(c.log);
        // Every non-empty log begins with the connect line, after the ports line when the usual ports
        // were taken on this machine.
        if (!expected.empty()) {
            // The first expected entry must match the connect line that `connect_lines` ends with.
            // It is then replaced by the whole head, which may start with a ports line.
            const auto head = connect_lines("Тестовый", c.tun);
            EXPECT_EQ(expected[0], head.back());
            expected.erase(expected.begin());
            expected.insert(expected.begin(), head.begin(), head.end());
        }
        EXPECT_EQ(log_lines(), expected);
    }
    if (c.within) {
        EXPECT_LT(took, *c.within);
    }

    // Undone: no core, no bridge, no routes of ours, no adapter, no proxy of ours.
    EXPECT_EQ(engine.status, EngineStatus::Disconnected);
    EXPECT_FALSE(engine.xray);
    EXPECT_FALSE(engine.tun.child);
    EXPECT_TRUE(engine.tun.routes.empty());
    EXPECT_FALSE(engine.tun.default_routes);
    EXPECT_EQ(engine.whole_traffic, c.tun);
    EXPECT_EQ(processes_of(core_dir / "xray.exe"), 0);
    EXPECT_EQ(processes_of(core_dir / "tun2socks.exe"), 0);
    EXPECT_EQ(winsim::routes(state()), routes_before);
    EXPECT_FALSE(adapter());
    // Only ProxyEnable as a DWORD 1 would mean the proxy was left on. An absent or other value
    // passes.
    EXPECT_NE(reg("ProxyEnable"), (winsim::RegValue{"REG_DWORD", 1}));
    EXPECT_EQ(calls("route"), c.route_calls);
    EXPECT_EQ(fs::exists(data_dir / "xray-config.json") && fs::is_regular_file(data_dir / "xray-config.json"),
              c.config_written);
    EXPECT_EQ(winsim::read_journal(state(), "tun2socks").size(), c.bridge_started ? 1u : 0u);
    if (c.check) c.check(*this);
}

// Each case's name becomes its test name, so names must be unique and valid gtest names.
INSTANTIATE_TEST_SUITE_P(Table, ConnectFailure, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

using ConnectLog = EngineTest;

// A server's name comes from whoever wrote the subscription: in the log it stays inside its own line
// and cannot forge one such as the exit line.
TEST_F(ConnectLog, ServerNameCannotSplitTheLineOrForgeOthers) {
    // With the core missing, the connect refuses right after its connect and core lines, which is
    // all this test needs in the log.
    fs::remove(core_dir / "xray.exe");  // the connect ends right after its first lines
    // U+FFFD replaces each CR and each LF on its own, so "\r\n" becomes two replacement characters
    // and the name stays on one line.
    const std::string r = "\uFFFD";
    struct Named { std::string name, logged; };
    const Named cases[] = {
        {"Evil\r\n--- выход ---", "Evil" + r + r + "--- выход ---"},
        {"x\nотказ: ядро\n", "x" + r + "отказ: ядро" + r},
        {"Нидерланды «Амстердам» 🇳🇱", "Нидерланды «Амстердам» 🇳🇱"},
    };
    for (const auto& c : cases) {
        // Removed before each attempt, so the log holds only that attempt's lines.
        fs::remove(data_dir / "app.log");
        Server server = fake_server();
        server.name = c.name;
        EXPECT_FALSE(engine.connect(server, false));
        // The usual head for a proxy connect, with its last line rebuilt to hold the name as it
        // should be logged.
        auto expected = connect_lines("", false);
        expected.back() = fmt::format("подключение: сервер «{}», режим прокси", c.logged);
        const std::string core_path = (core_dir / "xray.exe").string();
        expected.push_back("ядро: " + core_path);
        expected.push_back("отказ: не найдено ядро Xray: " + core_path + ". Переустановите приложение.");
        EXPECT_EQ(log_lines(), expected) << c.name;
    }
}

}  // namespace
}  // namespace lv::engine::testing
