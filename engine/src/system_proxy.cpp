#include "engine/src/system_proxy.hpp"

#include <fmt/format.h>

#include <vector>

#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"
#include "engine/src/wininet.hpp"

namespace lv::engine {
namespace {

// Programs that read the proxy settings only at start learn of the change this way.
void notify_internet_settings_changed() {
    internet_set_option(kInternetOptionSettingsChanged);
    internet_set_option(kInternetOptionRefresh);
}

// What `reg query` printed for one value, or nothing when the tool could not be started.
std::optional<std::string> query_value(std::string_view name) {
    auto result = sys::run_captured("reg", {"query", std::string(kInternetSettings), "/v", std::string(name)});
    if (!result) return std::nullopt;
    return sys::utf8_lossy(result->out);
}

}  // namespace

std::expected<void, std::string> set_system_proxy(std::uint16_t http_port) {
    struct RegValue {
        std::string name, type, data;
    };
    const RegValue values[] = {
        {"ProxyServer", "REG_SZ", fmt::format("127.0.0.1:{}", http_port)},
        {"ProxyOverride", "REG_SZ", std::string(kBypassList)},
        {"ProxyEnable", "REG_DWORD", "1"},
    };
    // Stop at the first failed write: the later values are not written and WinINet is not told.
    for (const auto& v : values) {
        if (!sys::run_ok("reg",
                         {"add", std::string(kInternetSettings), "/v", v.name, "/t", v.type, "/d", v.data, "/f"}))
            return std::unexpected(std::string(kProxyWriteFailed));
    }
    notify_internet_settings_changed();
    return {};
}

void unset_system_proxy(std::uint16_t http_port, const std::function<bool()>& also) {
    // A proxy the user or another program has set since is not ours to switch off.
    auto enabled = query_value("ProxyEnable");
    if (!enabled || enabled->find("0x1") == std::string::npos) return;
    auto server = query_value("ProxyServer");
    if (!server || server->find(fmt::format("127.0.0.1:{}", http_port)) == std::string::npos) return;
    if (also && !also()) return;
    sys::run_ok("reg",
                {"add", std::string(kInternetSettings), "/v", "ProxyEnable", "/t", "REG_DWORD", "/d", "0", "/f"});
    notify_internet_settings_changed();
}

}  // namespace lv::engine
