// The system proxy through the system's own reg.exe and WinINet (under Wine here: Wine's reg.exe,
// registry and wininet.dll). All steps are one test: they share the one per-user key.
#include <gtest/gtest.h>

#include <windows.h>
#include <wininet.h>

#include <optional>
#include <string>

#include "engine/src/system_proxy.hpp"
#include "engine/src/sys/process.hpp"

namespace lv::engine {

namespace {

// The data column of `reg query KEY /v NAME`, or nothing when reg reports the value missing.
std::optional<std::string> reg_query(const std::string& name) {
    auto r = sys::run_captured("reg", {"query", std::string(kInternetSettings), "/v", name});
    EXPECT_TRUE(r.has_value());
    if (!r || r->exit_code != 0) return std::nullopt;
    const std::string marker = "    " + name + "    ";
    const auto at = r->out.find(marker);
    if (at == std::string::npos) return std::nullopt;
    const auto type_end = r->out.find("    ", at + marker.size());
    const auto end = r->out.find("\r\n", type_end);
    return r->out.substr(type_end + 4, end - type_end - 4);
}

void reg_add(const std::string& name, const std::string& type, const std::string& data) {
    ASSERT_TRUE(sys::run_ok("reg", {"add", std::string(kInternetSettings), "/v", name, "/t", type, "/d", data, "/f"}));
}

void reg_delete(const std::string& name) {
    sys::run_ok("reg", {"delete", std::string(kInternetSettings), "/v", name, "/f"});
}

// What WinINet itself now takes as the proxy: its flags and server.
struct WininetProxy {
    DWORD flags = 0;
    std::wstring server;
};
WininetProxy wininet_proxy() {
    INTERNET_PER_CONN_OPTIONW options[2] = {};
    options[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    INTERNET_PER_CONN_OPTION_LISTW list{};
    list.dwSize = sizeof list;
    list.dwOptionCount = 2;
    list.pOptions = options;
    DWORD size = sizeof list;
    WininetProxy result;
    EXPECT_TRUE(InternetQueryOptionW(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size));
    result.flags = options[0].Value.dwValue;
    if (options[1].Value.pszValue) {
        result.server = options[1].Value.pszValue;
        GlobalFree(options[1].Value.pszValue);
    }
    return result;
}

}  // namespace

TEST(WindowsSystemProxy, SetWritesTheThreeValuesAndUnsetSwitchesOnlyOurProxyOff) {
    // ProxyEnable is never left missing: Wine's WinINet writes 0 when it finds none (Windows does not).
    reg_add("ProxyEnable", "REG_DWORD", "0");
    for (const char* name : {"ProxyServer", "ProxyOverride"}) reg_delete(name);
    // A missing value: Wine's reg.exe, like Windows', exits 1 (its message on standard error).
    EXPECT_EQ(reg_query("LumenvaultNoSuchValue"), std::nullopt);
    EXPECT_EQ(reg_query("ProxyServer"), std::nullopt);

    ASSERT_TRUE(set_system_proxy(10809).has_value());
    EXPECT_EQ(reg_query("ProxyServer"), "127.0.0.1:10809");
    EXPECT_EQ(reg_query("ProxyOverride"), std::string(kBypassList));
    EXPECT_EQ(reg_query("ProxyEnable"), "0x1");
    const WininetProxy on = wininet_proxy();
    EXPECT_TRUE(on.flags & PROXY_TYPE_PROXY);
    EXPECT_EQ(on.server, L"127.0.0.1:10809");

    // Another port than ours: not our proxy, left on.
    unset_system_proxy(10808);
    EXPECT_EQ(reg_query("ProxyEnable"), "0x1");

    unset_system_proxy(10809);
    EXPECT_EQ(reg_query("ProxyEnable"), "0x0");
    EXPECT_EQ(reg_query("ProxyServer"), "127.0.0.1:10809");  // only switched off
    EXPECT_FALSE(wininet_proxy().flags & PROXY_TYPE_PROXY);

    // Set by the user since: another server, or switched off already, is not touched.
    reg_add("ProxyServer", "REG_SZ", "proxy.example:3128");
    reg_add("ProxyEnable", "REG_DWORD", "1");
    unset_system_proxy(10809);
    EXPECT_EQ(reg_query("ProxyEnable"), "0x1");
    EXPECT_EQ(reg_query("ProxyServer"), "proxy.example:3128");

    // No server at all: not ours either.
    reg_delete("ProxyServer");
    reg_add("ProxyEnable", "REG_DWORD", "1");
    unset_system_proxy(10809);
    EXPECT_EQ(reg_query("ProxyEnable"), "0x1");

    reg_add("ProxyEnable", "REG_DWORD", "0");
    for (const char* name : {"ProxyServer", "ProxyOverride"}) reg_delete(name);
}

}  // namespace lv::engine
