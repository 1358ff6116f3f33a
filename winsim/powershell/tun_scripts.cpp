// Scripts of whole-traffic mode: the default gateway (from routes.json) and the adapter's interface
// index (from adapters.json, only while the bridge that made the adapter runs).
#include "winsim/powershell/scripts.hpp"
#include "winsim/tun2socks/adapter.hpp"

namespace lv::winsim {
namespace {

constexpr std::string_view kDefaultGateway =
    "(Get-NetRoute -DestinationPrefix '0.0.0.0/0' -ErrorAction SilentlyContinue | Where-Object { $_.NextHop -ne "
    "'0.0.0.0' } | Sort-Object RouteMetric | Select-Object -First 1).NextHop";

// The next hop of the default route with the lowest metric; nothing printed when there is none.
LV_POWERSHELL_SCRIPT("default-gateway", [](ScriptCall& call) -> std::optional<int> {
    if (call.script != kDefaultGateway) return std::nullopt;
    std::optional<Route> best;
    for (const auto& route : routes(call.state)) {
        if (route.destination != "0.0.0.0" || route.mask != "0.0.0.0" || route.gateway == "0.0.0.0") continue;
        if (!best || route.metric < best->metric) best = route;
    }
    if (best) call.out = best->gateway + "\r\n";
    return 0;
});

// (Get-NetAdapter -Name 'NAME' -ErrorAction SilentlyContinue).ifIndex
LV_POWERSHELL_SCRIPT("adapter-index", [](ScriptCall& call) -> std::optional<int> {
    std::string_view rest = call.script;
    if (!take_prefix(rest, "(Get-NetAdapter -Name '")) return std::nullopt;
    const auto name = take_single_quoted(rest);
    if (!name || rest != " -ErrorAction SilentlyContinue).ifIndex") return std::nullopt;
    if (auto index = adapter_index(call.state, *name)) call.out = std::to_string(*index) + "\r\n";
    return 0;
});

}  // namespace
}  // namespace lv::winsim
