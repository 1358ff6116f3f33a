// System proxy mode against the stand-ins' registry, which each case sets up in a state folder of
// its own (on Windows the one per-user key of the system serves instead: see proxy_mode_test.cpp).
#include "tests/support/engine_fixture.hpp"

#include <sys/stat.h>

#include "engine/src/servers.hpp"
#include "engine/src/system_proxy.hpp"

namespace lv::engine::testing {
namespace {

using ProxyMode = EngineTest;

// What disconnect finds in the registry decides whether it switches the proxy off.
TEST_F(ProxyMode, DisconnectSwitchesOffOnlyThisProgramsProxy) {
    struct Case {
        std::string what;
        std::optional<winsim::RegValue> enable, server;
        bool switched_off;
        int queries;  // reg queries run
    };
    const Case cases[] = {
        {"ours", winsim::RegValue{"REG_DWORD", 1}, winsim::RegValue{"REG_SZ", "127.0.0.1:10809"}, true, 2},
        {"ours inside a longer text", winsim::RegValue{"REG_DWORD", 1},
         winsim::RegValue{"REG_SZ", "http=127.0.0.1:10809;https=127.0.0.1:10809"}, true, 2},
        {"another port", winsim::RegValue{"REG_DWORD", 1}, winsim::RegValue{"REG_SZ", "127.0.0.1:8888"}, false, 2},
        {"another address", winsim::RegValue{"REG_DWORD", 1}, winsim::RegValue{"REG_SZ", "10.0.0.1:10809"}, false, 2},
        {"off", winsim::RegValue{"REG_DWORD", 0}, winsim::RegValue{"REG_SZ", "127.0.0.1:10809"}, false, 1},
        {"never set", std::nullopt, winsim::RegValue{"REG_SZ", "127.0.0.1:10809"}, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        winsim::TestState fresh;
        Engine idle(core_dir, data_dir);
        if (c.enable) winsim::set_reg_value(fresh.path(), "ProxyEnable", *c.enable);
        if (c.server) winsim::set_reg_value(fresh.path(), "ProxyServer", *c.server);
        winsim::set_reg_value(fresh.path(), "ProxyOverride", {"REG_SZ", "corp.example"});

        idle.disconnect();

        const auto regs = winsim::read_journal(fresh.path(), "reg");
        int queries = 0;
        for (const auto& e : regs) queries += e["argv"][0] == "query";
        EXPECT_EQ(queries, c.queries);
        const auto enable = winsim::reg_value(fresh.path(), "ProxyEnable");
        if (c.switched_off) {
            EXPECT_EQ(enable, (winsim::RegValue{"REG_DWORD", 0}));
            EXPECT_EQ(winsim::read_journal(fresh.path(), "wininet").size(), 2u);
        } else {
            EXPECT_EQ(enable, c.enable);
            EXPECT_EQ(regs.size(), static_cast<size_t>(c.queries)) << "nothing written";
            EXPECT_TRUE(winsim::read_journal(fresh.path(), "wininet").empty());
        }
        EXPECT_EQ(winsim::reg_value(fresh.path(), "ProxyServer"), c.server);
        EXPECT_EQ(winsim::reg_value(fresh.path(), "ProxyOverride"), (winsim::RegValue{"REG_SZ", "corp.example"}));
        EXPECT_EQ(idle.status, EngineStatus::Disconnected);
        EXPECT_TRUE(winsim::read_journal(fresh.path(), "route").empty());
    }
}

// The core's configuration holds the server's password: no other user of the machine may read it,
// nor the data folder the connect made for it; a file an older run left readable is replaced.
TEST_F(ProxyMode, CoreConfigAndTheFolderMadeForItAreTheUsersAlone) {
    set_core_mode("listen");
    const fs::path fresh = root.path() / "fresh" / "data";
    const fs::path config = fresh / "xray-config.json";
    auto mode = [](const fs::path& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    // Nothing of the modes comes from the test's own umask.
    struct NoUmask {
        mode_t before = ::umask(0);
        ~NoUmask() { ::umask(before); }
    } no_umask;
    {
        Engine engine(core_dir, fresh);
        ASSERT_EQ(outcome(engine.connect(fake_server(), false)), "ok");
        EXPECT_EQ(mode(fresh), 0700u);
        EXPECT_EQ(mode(root.path() / "fresh"), 0700u) << "a missing parent is made the same way";
        EXPECT_EQ(mode(config), 0600u);

        // A configuration an older run left readable to all is replaced by a private one.
        engine.disconnect();
        std::ofstream(config, std::ios::binary) << "old";
        ::chmod(config.c_str(), 0644);
        ASSERT_EQ(outcome(engine.connect(fake_server(), false)), "ok");
        EXPECT_EQ(mode(config), 0600u);
        EXPECT_NE(sys::read_utf8_file(config), "old");
        EXPECT_TRUE(sys::parse_json(sys::read_utf8_file(config)).has_value()) << "the file is whole";
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(fresh)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"xray-config.json", "xray.log"})) << "no temporary file stays";
}

// Folders named in a legacy encoding (CP1251 bytes, no UTF-8): the core, its configuration and its
// asset folder reach the core as the bytes they are, so it finds them and carries traffic; only the
// log shows the names with replacement characters.
TEST_F(ProxyMode, ConnectsFromFoldersWhoseNamesAreNotUtf8) {
    RemoteServer remote;
    WebServer web;
    const auto servers = parse_servers(remote.subscription("Локальный сервер"));
    ASSERT_EQ(servers.size(), 1u);
    const std::string legacy = "\xcf\xf0\xee\xf4\xe8\xeb\xfc";  // "Профиль" in CP1251
    ASSERT_FALSE(sys::path_is_unicode(legacy));
    struct Case {
        std::string what, core_folder, data_folder;
    };
    const Case cases[] = {
        {"the data folder", "install", legacy},
        {"the program's folder", legacy, "data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path place = root.path() / c.what;
        const fs::path core = private_core(place / c.core_folder);
        const fs::path data = place / c.data_folder;

        Engine here(core, data);
        ASSERT_EQ(outcome(here.connect(servers[0], false)), "ok");
        EXPECT_EQ(here.status, EngineStatus::Connected);
        EXPECT_TRUE(fs::is_regular_file(data / "xray-config.json"));
        EXPECT_EQ(processes_of(core / "xray.exe"), 1) << "the core started from its folder as it is named";
        const std::string response = get_through_proxy(here.http_port, web.host_port(), "/hello");
        EXPECT_TRUE(response.ends_with(WebServer::kBody)) << response;

        const auto lines = log_lines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), "конфиг: " + sys::path_text(data / "xray-config.json")),
                  lines.end())
            << "the log is still text";
        here.disconnect();
        EXPECT_TRUE(eventually([&] { return processes_of(core / "xray.exe") == 0; }));
    }
}

}  // namespace
}  // namespace lv::engine::testing
