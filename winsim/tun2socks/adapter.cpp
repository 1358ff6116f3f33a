#include "winsim/tun2socks/adapter.hpp"

#include <fstream>
#include <string>

#include "winsim/state.hpp"

namespace lv::winsim {
namespace {

// Running (not a zombie) and still the bridge program, so a reused pid does not count.
bool bridge_running(pid_t pid) {
    const std::filesystem::path proc = "/proc/" + std::to_string(pid);
    std::ifstream stat(proc / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    const char state = text[close + 2];
    if (state == 'Z' || state == 'X') return false;
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink(proc / "exe", ec);
    return !ec && exe.filename() == "tun2socks.exe";
}

}  // namespace

void bring_adapter_up(const std::filesystem::path& state, std::string_view name, pid_t bridge) {
    StateLock lock(state);
    Json adapters = load(state, "adapters.json", Json::object());
    if (!adapters.is_object()) adapters = Json::object();
    adapters[std::string(name)] = Json{{"index", kBridgeAdapterIndex}, {"pid", bridge}};
    save(state, "adapters.json", adapters);
}

std::optional<std::uint32_t> adapter_index(const std::filesystem::path& state, std::string_view name) {
    const Json adapters = load(state, "adapters.json", Json::object());
    if (!adapters.is_object() || !adapters.contains(name)) return std::nullopt;
    const Json& adapter = adapters[std::string(name)];
    if (!adapter.is_object() || !adapter.contains("index") || !adapter["index"].is_number_unsigned())
        return std::nullopt;
    if (adapter.contains("pid") && adapter["pid"].is_number_integer() &&
        !bridge_running(static_cast<pid_t>(adapter["pid"].get<long>())))
        return std::nullopt;
    return adapter["index"].get<std::uint32_t>();
}

}  // namespace lv::winsim
