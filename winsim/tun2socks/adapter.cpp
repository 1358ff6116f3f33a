/*
 * Records and looks up the bridge's adapter in adapters.json.
 */
#include "winsim/tun2socks/adapter.hpp"

#include <string>

#include "winsim/state.hpp"

namespace lv::winsim {
void bring_adapter_up(const std::filesystem::path& state, std::string_view name, std::uint32_t bridge) {
    // bring_adapter_up holds StateLock across the load and the save, so concurrent writers do not
    // drop each other's adapters.
    StateLock lock(state);
    Json adapters = load(state, "adapters.json", Json::object());
    // A file that holds something other than an object is replaced by a fresh object instead of
    // failing.
    if (!adapters.is_object()) adapters = Json::object();
    adapters[std::string(name)] = Json{{"index", kBridgeAdapterIndex}, {"pid", bridge}};
    save(state, "adapters.json", adapters);
}

std::optional<std::uint32_t> adapter_index(const std::filesystem::path& state, std::string_view name) {
    const Json adapters = load(state, "adapters.json", Json::object());
    if (!adapters.is_object() || !adapters.contains(name)) return std::nullopt;
    const Json& adapter = adapters[std::string(name)];
    // An entry without an unsigned index counts as absent.
    if (!adapter.is_object() || !adapter.contains("index") || !adapter["index"].is_number_unsigned())
        return std::nullopt;
    // With an integer pid, the adapter counts as up only while that pid runs as tun2socks.exe.
    if (adapter.contains("pid") && adapter["pid"].is_number_integer() &&
        !process_running_as(static_cast<std::uint32_t>(adapter["pid"].get<long>()), "tun2socks.exe"))
        return std::nullopt;
    return adapter["index"].get<std::uint32_t>();
}

}  // namespace lv::winsim
