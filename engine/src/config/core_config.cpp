#include "engine/src/config/core_config.hpp"

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/ascii.hpp"

namespace lv::engine {
namespace {

constexpr std::string_view kUnreadable = "конфиг сервера не разобрать: ";
constexpr std::string_view kNotAnObject = "конфиг сервера должен быть объектом";

// The members through which the core opens listeners of its own: the inbound lists of both
// configuration generations, and the control and statistics servers that newer cores start from a
// `listen` address without any inbound.
constexpr std::string_view kListenerMembers[] = {"inbounds", "inbound", "inbounddetour"};
constexpr std::string_view kServicesWithListen[] = {"api", "metrics"};

// The core reads its configuration with Go's JSON decoder, which takes a member for a setting
// whatever the ASCII case of its name, and also reads "ſ" as "s" and the Kelvin sign as "k": so
// "InboundDetour" or "acceſs" reach the same setting as the lower-case names.
std::string folded_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.substr(i).starts_with("\u017F")) {
            out += 's';
            i += 1;
        } else if (name.substr(i).starts_with("\u212A")) {
            out += 'k';
            i += 2;
        } else {
            out += sys::ascii_lower(name[i]);
        }
    }
    return out;
}

// `lower` is the setting's name in lower case.
bool reads_as(std::string_view member, std::string_view lower) { return folded_name(member) == lower; }

void erase_members(sys::Json& object, std::string_view lower) {
    for (auto it = object.begin(); it != object.end();) {
        if (reads_as(it.key(), lower)) it = object.erase(it);
        else ++it;
    }
}

// The core appends to whatever file its log settings name (a user's shell profile, say). Values that
// name no file stay; a file becomes no record of visited sites at all, and the core's own messages go
// to its standard output, which the engine already keeps in xray.log.
void keep_logs_off_disk(sys::Json& log) {
    if (!log.is_object()) return;
    for (auto& [name, value] : log.items()) {
        if (!value.is_string() || value == "" || value == "none") continue;
        const std::string setting = folded_name(name);
        if (setting == "access") value = "none";
        else if (setting == "error") value = "";
    }
}

sys::Json sniffing() {
    return {{"enabled", true}, {"destOverride", sys::Json::array({"http", "tls"})}, {"routeOnly", false}};
}

sys::Json local_inbound(std::string_view protocol, std::uint16_t port, sys::Json settings) {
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
    auto root = sys::parse_json(config);
    if (!root) return std::unexpected(std::string(kUnreadable) + root.error());
    if (!root->is_object()) return std::unexpected(std::string(kNotAnObject));

    // A subscription is handed out to strangers: nothing in it may open a port on this machine, and
    // only these two local inbounds remain, which the engine waits for and proxies through.
    for (auto member : kListenerMembers) erase_members(*root, member);
    for (auto& [name, value] : root->items()) {
        for (auto service : kServicesWithListen)
            if (value.is_object() && reads_as(name, service)) erase_members(value, "listen");
        if (reads_as(name, "log")) keep_logs_off_disk(value);
    }
    (*root)["inbounds"] = sys::Json::array({
        local_inbound("socks", socks_port, {{"auth", "noauth"}, {"udp", true}}),
        local_inbound("http", http_port, sys::Json::object()),
    });
    // Present members are otherwise kept as they are, whatever they hold; nothing is merged into them.
    if (!root->contains("log")) (*root)["log"] = {{"loglevel", "warning"}};
    if (!root->contains("stats")) (*root)["stats"] = sys::Json::object();
    if (!root->contains("policy"))
        (*root)["policy"] = {{"system", {{"statsOutboundUplink", true}, {"statsOutboundDownlink", true}}}};
    return sys::write_json(*root);
}

}  // namespace lv::engine
