#pragma once
// The current user's Windows system proxy, set at connect and switched off at disconnect through `reg`.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace lv::engine {

constexpr std::string_view kInternetSettings =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// Loopback and the private networks never go through the proxy.
constexpr std::string_view kBypassList =
    "localhost;127.*;10.*;172.16.*;172.17.*;172.18.*;172.19.*;172.20.*;172.21.*;172.22.*;172.23.*;"
    "172.24.*;172.25.*;172.26.*;172.27.*;172.28.*;172.29.*;172.30.*;172.31.*;192.168.*;<local>";

constexpr std::string_view kProxyWriteFailed = "не удалось записать настройки прокси Windows";

// Points the system proxy at 127.0.0.1:`http_port`, then tells WinINet.
std::expected<void, std::string> set_system_proxy(std::uint16_t http_port);

// Switches the system proxy off, but only while it is on and still names 127.0.0.1:`http_port`, and
// `also` (when given) agrees; it is asked only then.
void unset_system_proxy(std::uint16_t http_port, const std::function<bool()>& also = {});

}  // namespace lv::engine
