#include "src/main/subscription.hpp"

#include <cstdlib>

#include "engine/src/sys/base64.hpp"
#include "engine/src/sys/json.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"
#include "src/main/system.hpp"

namespace lv::app {
namespace {

bool starts_json(std::string_view text) { return !text.empty() && (text.front() == '{' || text.front() == '['); }

}  // namespace

std::vector<engine::Server> parse_subscription_text(std::string_view body) {
    const std::string_view trimmed = sys::trim_space(body);
    if (starts_json(trimmed)) {
        auto servers = engine::parse_servers(trimmed);
        if (!servers.empty()) return servers;
    }
    auto decoded = sys::base64_decode_lenient(trimmed);
    if (!decoded || !sys::is_valid_utf8(*decoded)) return {};
    const std::string_view inner = sys::trim_space(*decoded);
    if (!starts_json(inner)) return {};
    return engine::parse_servers(inner);
}

std::string transport_of(const engine::Server& server) {
    if (server.security.empty() || server.security == "none") return server.network;
    return server.security + " · " + server.network;
}

nlohmann::ordered_json to_json(const ServerListItem& item) {
    nlohmann::ordered_json out;
    out["index"] = item.index;
    out["name"] = item.name;
    out["transport"] = item.transport;
    return out;
}

std::string write_server_list(const std::vector<engine::Server>& servers) {
    // An item's frame, its index's digits and the transport's " · ", besides the texts themselves.
    constexpr std::size_t kItemExtra = std::string_view(R"({"index":,"name":"","transport":""},)").size() + 20 + 4;
    std::size_t estimate = 2;
    for (const auto& server : servers)
        estimate += kItemExtra + server.name.size() + server.security.size() + server.network.size();
    std::string out;
    // Escapes may make the text longer than the estimate; the string then grows as usual.
    out.reserve(estimate);
    out += '[';
    sys::Json text;
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i) out += ',';
        out += R"({"index":)";
        out += std::to_string(i);
        out += R"(,"name":)";
        // Strings go through the shared writer, so escapes and replaced bytes are as write_json has them.
        text = servers[i].name;
        sys::append_json(out, text);
        out += R"(,"transport":)";
        text = transport_of(servers[i]);
        sys::append_json(out, text);
        out += '}';
    }
    out += ']';
    return out;
}

std::string os_version_probe() {
    auto text = sys::run_powershell(kOsVersionScript);
    return text ? *text : std::string(kOsVersionFallback);
}

OnceText OS_VERSION(os_version_probe);

const std::string& os_version() { return OS_VERSION.get(); }

std::map<std::string, std::string> subscription_headers(std::string_view hwid) {
    // Read at every call: the name may change while the program runs.
    const std::string model = computer_name().value_or("Windows PC");
    return {
        {"User-Agent", "v2rayNG/1.10.7"},
        {"Accept", "text/plain"},
        {"x-hwid", std::string(hwid)},
        {"x-device-os", "Windows"},
        {"x-ver-os", os_version()},
        {"x-device-model", model},
    };
}

}  // namespace lv::app
