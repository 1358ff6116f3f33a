/*
 * Runs the core for one server and undoes what it set up. connect ends any earlier session, picks
 * local ports, writes the core's configuration, starts the core and waits for its SOCKS port, then
 * starts the TUN path or sets the system proxy; a failure on the way runs disconnect. disconnect,
 * also run by the destructor, unsets the proxy, stops the TUN and kills the core. The free helpers
 * clear leftovers of an earlier run whose process died.
 */
#include "engine/src/engine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "engine/src/config/core_config.hpp"
#include "engine/src/system_proxy.hpp"
#include "engine/src/sys/json.hpp"
#include "engine/src/sys/lines.hpp"
#include "engine/src/sys/log.hpp"
#include "engine/src/sys/private_files.hpp"
#include "engine/src/ports.hpp"
#include "engine/src/sockets.hpp"
#include "engine/src/sys/text.hpp"
#include "engine/src/admin.hpp"
#include "engine/src/kill_by_path.hpp"

namespace lv::engine {
namespace {

// When the system hands 10809 to the SOCKS probe, every HTTP probe answers 10809 again.
constexpr int kHttpProbeRepeats = 4;

}  // namespace

Engine::Engine(std::filesystem::path core, std::filesystem::path data)
    : core_dir(std::move(core)), data_dir(std::move(data)) {}

// disconnect can throw, and a destructor must not, so every exception is swallowed here.
Engine::~Engine() {
    try {
        disconnect();
    } catch (...) {
        // A release has no one to report to.
    }
}

// The engine is built inside its mutex and its paths are set under the lock, so the handle is
// ready when returned.
EngineHandle make_engine(std::filesystem::path core_dir, std::filesystem::path data_dir) {
    auto handle = std::make_shared<sys::Mutex<Engine>>();
    auto engine = handle->lock();
    engine->core_dir = std::move(core_dir);
    engine->data_dir = std::move(data_dir);
    return handle;
}

// Keeps the last four non-blank lines joined by newlines: with six such lines, indices 2 to 5
// remain; a blank or empty log gives an empty string.
std::string core_log_tail(std::string_view log_text) {
    std::vector<std::string_view> kept;
    for (auto line : sys::split_lines(log_text))
        if (!sys::trim_space(line).empty()) kept.push_back(line);
    const size_t first = kept.size() > 4 ? kept.size() - 4 : 0;
    std::string tail;
    for (size_t i = first; i < kept.size(); ++i) {
        if (i > first) tail += '\n';
        tail += kept[i];
    }
    return tail;
}

void kill_stale(const std::filesystem::path& core_dir) {
    kill_by_path(core_dir / "xray.exe");
    clean_tun_leftovers(core_dir);
}

// Reads back the port of the inbound tagged http; unreadable JSON, no inbounds array, no such
// inbound or a port that is not an unsigned number up to 65535 gives nothing.
std::optional<std::uint16_t> written_http_port(std::string_view core_config) {
    const auto config = sys::parse_json(core_config);
    if (!config || !config->is_object() || !config->contains("inbounds") || !(*config)["inbounds"].is_array())
        return std::nullopt;
    for (const auto& inbound : (*config)["inbounds"]) {
        if (!inbound.is_object() || inbound.value("tag", sys::Json()) != "http") continue;
        const auto port = inbound.value("port", sys::Json());
        if (port.is_number_unsigned() && port.get<std::uint64_t>() <= 0xFFFF) return port.get<std::uint16_t>();
    }
    return std::nullopt;
}

void unset_stale_proxy(const std::filesystem::path& data_dir, const std::function<bool(std::uint16_t)>& listens) {
    // A port something still listens on is a proxy that works: another program's, not our dead core's.
    auto idle = [&](std::uint16_t port) {
        // Without a listens test, one loopback connect decides whether the port is in use.
        return [&, port] { return !(listens ? listens(port) : connect_loopback_once(port)); };
    };
    unset_system_proxy(kDefaultHttpPort, idle(kDefaultHttpPort));
    // A connect that found 10809 taken used a port of the system's choosing.
    const auto written = written_http_port(sys::read_utf8_file(data_dir / "xray-config.json"));
    // The default port was handled above, so a written port equal to it is not unset twice.
    if (written && *written != kDefaultHttpPort) unset_system_proxy(*written, idle(*written));
}

void Engine::disconnect() {
    unset_system_proxy(http_port);
    stop_tun(tun);
    if (xray) {
        // The core is moved out and xray cleared before the kill, so xray is empty whatever kill
        // and wait return.
        sys::ChildProcess core = std::move(*xray);
        xray.reset();
        (void)core.kill();
        (void)core.wait();
    }
    status = EngineStatus::Disconnected;
}

std::expected<void, std::string> Engine::connect(const Server& server, bool whole_traffic_mode) {
    // A new connect first ends any running session, so the engine never holds two cores and an old
    // proxy setting is removed.
    disconnect();
    status = EngineStatus::Connecting;
    whole_traffic = whole_traffic_mode;
    // Whole-traffic mode needs administrator rights; without them nothing starts and status
    // returns to Disconnected.
    if (whole_traffic && !is_admin()) {
        status = EngineStatus::Disconnected;
        return std::unexpected(std::string(kNeedsAdmin));
    }

    socks_port = probe_port(kDefaultSocksPort);
    http_port = probe_port(kDefaultHttpPort);
    // If the SOCKS probe was given 10809, the HTTP probe keeps answering 10809; after four retries
    // the system picks a port other than socks_port.
    for (int i = 0; http_port == socks_port && i < kHttpProbeRepeats; ++i) http_port = probe_port(kDefaultHttpPort);
    if (http_port == socks_port) http_port = system_port_except(socks_port);
    if (socks_port != kDefaultSocksPort || http_port != kDefaultHttpPort)
        sys::log_line(fmt::format("привычные порты заняты, берём свои: socks {}, http {}", socks_port, http_port));
    sys::log_line(fmt::format("подключение: сервер «{}», режим {}", sys::loggable_name(server.name),
                         whole_traffic ? "весь трафик" : "прокси"));

    auto started = [&]() -> std::expected<void, std::string> {
        const auto core_path = core_dir / "xray.exe";
        sys::log_line("ядро: " + sys::path_text(core_path));
        if (!sys::file_reachable(core_path))
            return std::unexpected(
                fmt::format("не найдено ядро Xray: {}. Переустановите приложение.", sys::path_text(core_path)));

        (void)sys::create_private_dirs(data_dir);

        auto core_config = build_core_config(server.config, socks_port, http_port);
        if (!core_config) return std::unexpected(core_config.error());
        const auto config_path = data_dir / "xray-config.json";
        // The configuration holds the server's password: the user's alone, and never half written.
        if (auto written = sys::write_private_file(config_path, *core_config); !written)
            return std::unexpected("не удалось сохранить конфиг ядра: " + written.error());
        sys::log_line("конфиг: " + sys::path_text(config_path));

        sys::Command command = sys::hidden_command(sys::path_arg(core_path));
        command.arg("run").arg("-c").arg(sys::path_arg(config_path));
        command.working_dir = core_dir;
        command.env.emplace_back("XRAY_LOCATION_ASSET", sys::path_arg(core_dir));
        command.stdout_stream = sys::log_stdio(data_dir / "xray.log");
        command.stderr_stream = sys::Stdio::null();
        // Only the engine ends it: an update's hand-over or a crash leaves the connection running.
        auto core = sys::start_child(command, sys::ChildLifetime::OwnedByEngine);
        if (!core) return std::unexpected("не удалось запустить ядро: " + core.error());
        xray = std::move(*core);

        // A core that has ended will never open its port: fail at once rather than wait out the deadline.
        if (!wait_for_port(socks_port, [this] { return xray->has_exited(); })) {
            // The core's last log lines go into both the engine log and the error returned to the
            // caller.
            const std::string tail = core_log_tail(sys::read_utf8_file(data_dir / "xray.log"));
            sys::log_line("ядро не открыло порт. Хвост журнала:\n" + tail);
            return std::unexpected("ядро не приняло конфиг сервера и не открыло порт.\n" + tail);
        }
        sys::log_line("ядро слушает порт");

        // The TUN path proxies through the SOCKS port; otherwise the system proxy points at the
        // HTTP port.
        if (whole_traffic) return start_tun(tun, {core_dir, data_dir, socks_port}, server);
        return set_system_proxy(http_port);
    }();

    // On failure disconnect kills a core already started and resets status, so nothing from the
    // half-made connection remains.
    if (!started) {
        sys::log_line("отказ: " + started.error());
        disconnect();
        return started;
    }
    status = EngineStatus::Connected;
    return {};
}

}  // namespace lv::engine
