#pragma once
// The process's one connection state: the running core, the whole-traffic tunnel, the local ports and
// the connection status. Every operation runs with the Engine's mutex held by its caller.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/src/servers.hpp"
#include "engine/src/sys/mutex.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/tun/tun.hpp"

namespace lv::engine {

enum class EngineStatus : std::uint8_t { Disconnected = 0, Connecting = 1, Connected = 2 };

constexpr std::uint16_t kDefaultSocksPort = 10808;
constexpr std::uint16_t kDefaultHttpPort = 10809;

constexpr std::string_view kNeedsAdmin = "режим «весь трафик» требует запуска от имени администратора";

struct Engine {
    std::optional<sys::ChildProcess> xray;  // the running core
    TunState tun;
    std::filesystem::path core_dir;    // xray.exe and tun2socks.exe; the core's working and asset folder
    std::filesystem::path data_dir;    // xray-config.json, xray.log, tun2socks.log
    std::uint16_t socks_port = kDefaultSocksPort;
    std::uint16_t http_port = kDefaultHttpPort;
    bool whole_traffic = false;  // the mode of the last connect, refused ones included
    EngineStatus status = EngineStatus::Disconnected;

    Engine() = default;
    Engine(std::filesystem::path core_dir, std::filesystem::path data_dir);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;
    // Disconnects first, so nothing the Engine started outlives it.
    ~Engine();

    // Tears down what ran, then starts the core for `server` and sets the system proxy (or, with
    // `whole_traffic`, brings up the tunnel). The failure text is shown to the user unchanged.
    std::expected<void, std::string> connect(const Server& server, bool whole_traffic);

    // Switches off the system proxy while it is this program's, takes the tunnel down, stops the core.
    // Never fails and logs nothing.
    void disconnect();
};

// The shared handle: when the last copy goes, the Engine disconnects.
using EngineHandle = std::shared_ptr<sys::Mutex<Engine>>;

EngineHandle make_engine(std::filesystem::path core_dir, std::filesystem::path data_dir);

// Leftovers of an earlier run started from `core_dir`: its core, its half-default routes, its bridge.
// Touches no Engine and leaves the system proxy alone.
void kill_stale(const std::filesystem::path& core_dir);

// After a crash while connected, the system proxy still names the ended core's HTTP port and every
// browser of the user is cut off. Switches it off, by unset_system_proxy's rule (only while it is on
// and names this program's port), for the usual HTTP port and for the one the last connect wrote
// into `data_dir`'s xray-config.json, and only where nothing listens on that port any more: after
// kill_stale a core of ours no longer does, while another local client on 10809 keeps its proxy.
// For set-up, after kill_stale. `listens` answers for a port of 127.0.0.1 (none: a real connect).
void unset_stale_proxy(const std::filesystem::path& data_dir,
                       const std::function<bool(std::uint16_t)>& listens = {});

// The HTTP inbound's port in a core configuration this program wrote; nothing when there is none.
std::optional<std::uint16_t> written_http_port(std::string_view core_config);

// The core log's last four lines that are not blank, in file order, joined by line feeds.
std::string core_log_tail(std::string_view log_text);

}  // namespace lv::engine
