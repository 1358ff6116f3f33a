#pragma once
// Whole-traffic mode: the bridge that brings up the virtual adapter, the host routes to the server and
// the two half-default routes into the adapter.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/src/sys/process.hpp"
#include "engine/src/sockets.hpp"

namespace lv::engine {

struct Server;

constexpr std::string_view kAdapterName = "LumenvaultTun";
constexpr std::string_view kAdapterAddress = "198.18.0.1";
constexpr std::string_view kAdapterMask = "255.255.255.0";

constexpr std::string_view kGatewayScript =
    "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -ne "
    "'0.0.0.0' } | Sort-Object RouteMetric | Select-Object -First 1).NextHop";
constexpr std::string_view kAdapterIndexScript =
    "(Get-NetAdapter -Name 'LumenvaultTun' -ErrorAction SilentlyContinue).ifIndex";

constexpr std::chrono::milliseconds kAdapterWait{12000};
constexpr std::chrono::milliseconds kAdapterWaitPause{300};

// The whole-traffic part of the Engine. Dropping it tears the tunnel down (`stop_tun`).
struct TunState {
    std::optional<sys::ChildProcess> child;  // the running bridge
    std::vector<std::string> routes;    // IPv4 addresses that got a host route, in the order added
    bool default_routes = false;        // a half-default route was added: teardown deletes both

    TunState() = default;
    TunState(const TunState&) = delete;
    TunState& operator=(const TunState&) = delete;
    ~TunState();
};

// Where the tunnel finds its bridge, writes its log and sends its traffic.
struct TunPlace {
    std::filesystem::path core_dir;  // tun2socks.exe
    std::filesystem::path data_dir;  // tun2socks.log
    std::uint16_t socks_port = 0;    // the connected core's SOCKS inbound
};

// Brings the tunnel up into `tun`, which must be idle. On a failure `tun` keeps what was already
// added (host routes), so that the caller's teardown removes it in its usual order.
std::expected<void, std::string> start_tun(TunState& tun, const TunPlace& place, const Server& server);

// Half-default routes, then host routes, then the bridge. Never fails; an idle state runs no tool.
void stop_tun(TunState& tun);

// What an earlier run may have left: the half-default routes and a bridge started from `folder`.
void clean_tun_leftovers(const std::filesystem::path& folder);

// The server's IPv4 addresses for its host routes: resolved with port 443, in the order given,
// each once; IPv6 results skipped.
std::vector<std::string> server_ipv4_addresses(std::string_view address);
std::vector<std::string> keep_ipv4_once(const std::vector<ResolvedAddress>& results);

// PowerShell's answer for the adapter's interface index: the first line, trimmed, as an unsigned
// 32-bit decimal with an optional "+".
std::optional<std::uint32_t> parse_adapter_index(std::string_view answer);

// The bridge log's last three lines, newest first, joined by single spaces.
std::string bridge_log_tail(std::string_view log_text);

}  // namespace lv::engine
