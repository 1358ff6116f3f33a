/*
 * Brings whole-traffic mode up and tears it down by driving outside tools: `route`, `netsh`,
 * PowerShell and the tun2socks bridge. start_tun first clears leftovers from an earlier run and
 * finds the default gateway. It then adds a host route through that gateway for each server IPv4
 * address, starts the bridge against the core's SOCKS port and polls for the bridge's adapter.
 * Once the adapter is up, it sets the adapter's address and DNS and adds two half-default routes
 * into it. Each step that succeeds is recorded in TunState; stop_tun undoes the recorded steps,
 * and any failure after the bridge starts calls it before returning.
 */
#include "engine/src/tun/tun.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>
#include <utility>

#include "engine/src/servers.hpp"
#include "engine/src/sys/lines.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sockets.hpp"
#include "engine/src/sys/text.hpp"
#include "engine/src/kill_by_path.hpp"

namespace lv::engine {
namespace {

constexpr std::string_view kHalfMask = "128.0.0.0";
constexpr std::uint16_t kResolvePort = 443;

constexpr std::string_view kNoGateway = "не удалось определить основной шлюз — проверьте подключение к сети";
constexpr std::string_view kNoHostRoute =
    "не удалось проложить маршрут до сервера. Без него весь трафик, включая трафик самого ядра, ушёл бы в "
    "туннель и соединение зациклилось бы.";
constexpr std::string_view kNoDefaultRoutes = "не удалось направить трафик в туннель — маршруты не добавились";
constexpr std::string_view kNoAdapter =
    "виртуальный адаптер не появился. Проверьте, что рядом с приложением лежит wintun.dll. ";

std::filesystem::path folder_of(const std::filesystem::path& path) {
    auto parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

// The routes are matched by destination, mask and gateway, and the results are ignored, so this
// also serves where the routes may not exist.
void delete_half_default_routes() {
    sys::run_ok("route", {"delete", "0.0.0.0", "mask", std::string(kHalfMask), std::string(kAdapterAddress)});
    sys::run_ok("route",
                {"delete", std::string(kHalfMask), "mask", std::string(kHalfMask), std::string(kAdapterAddress)});
}

// Splits at every single space: "a  b" gives "a", "", "b", and empty text gives one empty part.
std::vector<std::string> split_at_spaces(std::string_view text) {
    std::vector<std::string> parts;
    for (;;) {
        const auto space = text.find(' ');
        parts.emplace_back(text.substr(0, space));
        if (space == std::string_view::npos) return parts;
        text.remove_prefix(space + 1);
    }
}

std::string quoted_list(const std::vector<std::string>& items) {
    std::string text = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) text += ", ";
        text += '"' + items[i] + '"';
    }
    return text + "]";
}

// Waits for the bridge's adapter; its interface index, or nothing when the bridge ended or time ran out.
std::optional<std::uint32_t> wait_for_adapter(sys::ChildProcess& bridge) {
    // The deadline and the bridge's exit are both checked before each PowerShell query, so a
    // bridge that dies ends the wait at the next round rather than after kAdapterWait.
    const auto deadline = std::chrono::steady_clock::now() + kAdapterWait;
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        if (bridge.has_exited()) return std::nullopt;
        // A failed query, or an answer that is not an index, means the adapter is not up yet, so
        // the loop pauses and asks again.
        if (auto answer = sys::run_powershell(kAdapterIndexScript)) {
            if (auto index = parse_adapter_index(*answer)) return index;
        }
        std::this_thread::sleep_for(kAdapterWaitPause);
    }
}

}  // namespace

TunState::~TunState() {
    try {
        stop_tun(*this);
    } catch (...) {
        // A release has no one to report to.
    }
}

std::vector<std::string> keep_ipv4_once(const std::vector<ResolvedAddress>& results) {
    std::vector<std::string> kept;
    for (const auto& result : results) {
        if (!result.ipv4) continue;
        if (std::find(kept.begin(), kept.end(), result.text) == kept.end()) kept.push_back(result.text);
    }
    return kept;
}

std::vector<std::string> server_ipv4_addresses(std::string_view address) {
    // An empty name would resolve to this machine's own addresses on some systems.
    if (address.empty()) return {};
    return keep_ipv4_once(resolve_host(address, kResolvePort));
}

std::optional<std::uint32_t> parse_adapter_index(std::string_view answer) {
    std::string_view line = answer.substr(0, answer.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = sys::trim_space(line);
    // std::from_chars accepts no leading "+", so it is dropped here: "+12" reads as 12, while
    // "-1", trailing text such as "12 x", or a value beyond 32 bits all give nothing.
    if (line.starts_with('+')) line.remove_prefix(1);
    if (line.empty()) return std::nullopt;
    std::uint32_t index = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), index);
    if (error != std::errc() || end != line.data() + line.size()) return std::nullopt;
    return index;
}

std::string bridge_log_tail(std::string_view log_text) {
    const auto lines = sys::split_lines(log_text);
    std::string tail;
    // Walks backward from the last line: for lines a, b, c, d the tail is "d c b", and fewer than
    // three lines give all of them.
    const size_t count = std::min<size_t>(3, lines.size());
    for (size_t i = 0; i < count; ++i) {
        if (i) tail += ' ';
        tail += lines[lines.size() - 1 - i];
    }
    return tail;
}

void clean_tun_leftovers(const std::filesystem::path& folder) {
    delete_half_default_routes();
    kill_by_path(folder / "tun2socks.exe");
}

void stop_tun(TunState& tun) {
    if (tun.default_routes) {
        delete_half_default_routes();
        tun.default_routes = false;
    }
    // std::exchange empties the list before the deletes run, so a failed delete is not retried and
    // the state ends idle either way.
    for (const auto& address : std::exchange(tun.routes, {}))
        sys::run_ok("route", {"delete", address, "mask", "255.255.255.255"});
    if (tun.child) {
        // The child leaves tun before it is killed, so tun.child is already empty if kill or wait
        // throws.
        sys::ChildProcess bridge = std::move(*tun.child);
        tun.child.reset();
        (void)bridge.kill();
        (void)bridge.wait();
    }
}

std::expected<void, std::string> start_tun(TunState& tun, const TunPlace& place, const Server& server) {
    const auto bridge_path = place.core_dir / "tun2socks.exe";
    if (!sys::file_reachable(bridge_path))
        return std::unexpected(
            fmt::format("не найден мост tun2socks: {}. Переустановите приложение.", sys::path_text(bridge_path)));
    const auto bridge_dir = folder_of(bridge_path);
    // Runs before anything is added, so routes and a bridge left by an earlier run do not remain
    // beside the new ones.
    clean_tun_leftovers(bridge_dir);

    auto gateway = sys::run_powershell(kGatewayScript);
    if (!gateway) return std::unexpected(std::string(kNoGateway));
    sys::log_line("шлюз: " + *gateway);

    // The core's own traffic to the server must keep leaving through the real network, or it would loop
    // back into the tunnel.
    for (const auto& address : server_ipv4_addresses(server.address)) {
        // Only addresses whose route was added are recorded, so teardown deletes just those.
        if (sys::run_ok("route",
                        split_at_spaces(fmt::format("add {} mask 255.255.255.255 {} metric 1", address, *gateway))))
            tun.routes.push_back(address);
    }
    sys::log_line("маршруты до серверов: " + quoted_list(tun.routes));
    // With no host route the bridge is never started, and nothing else has been added yet, so
    // nothing needs undoing.
    if (tun.routes.empty()) return std::unexpected(std::string(kNoHostRoute));

    sys::Command command = sys::hidden_command(sys::path_arg(bridge_path));
    command.arg("--device").arg(fmt::format("tun://{}", kAdapterName));
    command.arg("--proxy").arg(fmt::format("socks5://127.0.0.1:{}", place.socks_port));
    command.arg("--loglevel").arg("warning");
    command.working_dir = bridge_dir;
    command.stdout_stream = sys::Stdio::null();
    // The bridge's stderr goes to this log, which is read back for the error text if the adapter
    // never appears.
    command.stderr_stream = sys::log_stdio(place.data_dir / "tun2socks.log");
    // Only the engine ends it, as the core.
    auto bridge = sys::start_child(command, sys::ChildLifetime::OwnedByEngine);
    if (!bridge) return std::unexpected("не удалось запустить мост: " + bridge.error());
    tun.child = std::move(*bridge);

    const auto index = wait_for_adapter(*tun.child);
    if (!index) {
        const std::string tail = bridge_log_tail(sys::read_utf8_file(place.data_dir / "tun2socks.log"));
        stop_tun(tun);
        return std::unexpected(std::string(kNoAdapter) + tail);
    }

    sys::log_line(fmt::format("адаптер поднят, индекс {}", *index));
    const std::string name = fmt::format("name={}", kAdapterName);
    sys::run_ok("netsh", {"interface", "ip", "set", "address", name, "static", std::string(kAdapterAddress),
                     std::string(kAdapterMask)});
    sys::run_ok("netsh", {"interface", "ip", "set", "dns", name, "static", "1.1.1.1"});
    sys::run_ok("netsh", {"interface", "ip", "add", "dns", name, "8.8.8.8", "index=2"});

    const std::string if_index = std::to_string(*index);
    bool routed = sys::run_ok("route", {"add", "0.0.0.0", "mask", std::string(kHalfMask), std::string(kAdapterAddress),
                                   "metric", "1", "if", if_index});
    // default_routes is set as soon as the first route succeeds, so if the second fails, stop_tun
    // still deletes both; the delete of the missing one just fails.
    if (routed) {
        tun.default_routes = true;
        routed = sys::run_ok("route", {"add", std::string(kHalfMask), "mask", std::string(kHalfMask),
                                  std::string(kAdapterAddress), "metric", "1", "if", if_index});
    }
    if (!routed) {
        stop_tun(tun);
        return std::unexpected(std::string(kNoDefaultRoutes));
    }
    return {};
}

}  // namespace lv::engine
