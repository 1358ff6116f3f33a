#include "engine/src/config/core_config.hpp"

#include "engine/src/sys/json.hpp"

namespace lv::engine {
namespace {

constexpr std::string_view kUnreadable = "конфиг сервера не разобрать: ";
constexpr std::string_view kNotAnObject = "конфиг сервера должен быть объектом";

Json sniffing() {
    return {{"enabled", true}, {"destOverride", Json::array({"http", "tls"})}, {"routeOnly", false}};
}

Json local_inbound(std::string_view protocol, std::uint16_t port, Json settings) {
    return {
        {"tag", protocol},
        {"listen", "127.0.0.1"},
        {"port", port},
        {"protocol", protocol},
        {"settings", std::move(settings)},
        {"sniffing", sniffing()},
    };
}

}  // namespace

std::expected<std::string, std::string> build_core_config(std::string_view config, std::uint16_t socks_port,
                                                          std::uint16_t http_port) {
    auto root = parse_json(config);
    if (!root) return std::unexpected(std::string(kUnreadable) + root.error());
    if (!root->is_object()) return std::unexpected(std::string(kNotAnObject));

    // The server's own inbounds never survive: the engine waits for and proxies through these two.
    (*root)["inbounds"] = Json::array({
        local_inbound("socks", socks_port, {{"auth", "noauth"}, {"udp", true}}),
        local_inbound("http", http_port, Json::object()),
    });
    // Present members are kept as they are, whatever they hold; nothing is merged into them.
    if (!root->contains("log")) (*root)["log"] = {{"loglevel", "warning"}};
    if (!root->contains("stats")) (*root)["stats"] = Json::object();
    if (!root->contains("policy"))
        (*root)["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
    return write_json(*root);
}

}  // namespace lv::engine
