#pragma once
// The subscription download: the request's headers, the body read as JSON or lenient base64 of
// JSON, and the short list the page shows.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/src/servers.hpp"

namespace lv::app {

constexpr std::string_view kSubscriptionStatusPrefix = "сервер подписки ответил ";
constexpr std::string_view kSubscriptionEmpty = "подписка пуста или в незнакомом формате";
constexpr std::string_view kOsVersionScript = "[System.Environment]::OSVersion.Version.ToString()";
constexpr std::string_view kOsVersionFallback = "10.0";

// The servers of a body: JSON when it starts with "{" or "[", else base64 of such JSON.
std::vector<engine::Server> parse_subscription_text(std::string_view body);

// The server's security, " · " and its network; the network alone when the security is "" or "none".
std::string transport_of(const engine::Server& server);

// What load_subscription answers for one server.
struct ServerListItem {
    std::uint64_t index = 0;  // the server's position, as connect takes it
    std::string name;
    std::string transport;
};

// index, name, transport, in this order.
nlohmann::ordered_json to_json(const ServerListItem& item);

// The answer of load_subscription: one item (to_json) per server, in list order, written straight
// from the records: a large list's answer is built without a value of its own, in one string grown once.
std::string write_server_list(const std::vector<engine::Server>& servers);

// A text computed once, on first use; concurrent first users wait for the one computation.
class OnceText {
public:
    explicit OnceText(std::function<std::string()> compute) : compute_(std::move(compute)) {}
    const std::string& get() {
        std::call_once(once_, [this] { value_ = compute_(); });
        return value_;
    }

private:
    std::function<std::string()> compute_;
    std::once_flag once_;
    std::string value_;
};

// The Windows version as PowerShell prints it, or "10.0".
std::string os_version_probe();

// The Windows version the subscription request names: probed by the first download that needs it,
// then fixed for the life of the process ("10.0" included).
extern OnceText OS_VERSION;
const std::string& os_version();

// The six headers of the subscription request.
std::map<std::string, std::string> subscription_headers(std::string_view hwid);

}  // namespace lv::app
