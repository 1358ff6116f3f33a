#include "engine/src/servers.hpp"

#include <array>

#include <fmt/format.h>

#include "engine/src/sys/json.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::engine {
namespace {

constexpr std::array<std::string_view, 4> kProxyProtocols = {"vless", "vmess", "trojan", "shadowsocks"};
constexpr std::string_view kUnnamedServer = "Сервер ";

bool is_proxy_outbound(const sys::Json& outbound) {
    if (!outbound.is_object()) return false;
    const auto protocol = outbound.find("protocol");
    if (protocol == outbound.end() || !protocol->is_string()) return false;
    const auto& name = protocol->get_ref<const std::string&>();
    for (auto p : kProxyProtocols)
        if (name == p) return true;
    return false;
}

// The first of `vnext` and `servers` that is a non-empty array; null when neither is.
const sys::Json* server_entries(const sys::Json& settings) {
    for (const char* key : {"vnext", "servers"}) {
        const auto it = settings.find(key);
        if (it != settings.end() && it->is_array() && !it->empty()) return &*it;
    }
    return nullptr;
}

void read_endpoint(const sys::Json& outbound, Server& server) {
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object()) return;
    const sys::Json* entries = server_entries(*settings);
    if (entries == nullptr) return;
    const sys::Json& first = entries->front();
    if (!first.is_object()) return;
    if (const auto address = first.find("address"); address != first.end() && address->is_string())
        server.address = address->get<std::string>();
    // Only whole numbers of 0 or more count; a larger port keeps its lowest 16 bits. Integers beyond
    // 64 bits are read as floating point and do not count; "-0" is read as a signed 0 and does.
    if (const auto port = first.find("port"); port != first.end()) {
        if (port->is_number_unsigned())
            server.port = static_cast<std::uint16_t>(port->get<std::uint64_t>() & 0xFFFF);
        else if (port->is_number_integer() && port->get<std::int64_t>() >= 0)
            server.port = static_cast<std::uint16_t>(port->get<std::int64_t>());
    }
}

void read_transport(const sys::Json& outbound, Server& server) {
    const auto stream = outbound.find("streamSettings");
    if (stream == outbound.end() || !stream->is_object()) return;
    if (const auto network = stream->find("network"); network != stream->end() && network->is_string())
        server.network = network->get<std::string>();
    if (const auto security = stream->find("security"); security != stream->end() && security->is_string())
        server.security = security->get<std::string>();
}

std::string display_name(const sys::Json& candidate, const Server& server, std::size_t position) {
    if (const auto remarks = candidate.find("remarks"); remarks != candidate.end() && remarks->is_string()) {
        const auto& text = remarks->get_ref<const std::string&>();
        if (!sys::trim_space(text).empty()) return text;
    }
    if (!server.address.empty()) return server.address;
    return fmt::format("{}{}", kUnnamedServer, position);
}

// `scratch` is a buffer the caller keeps for all candidates of one text.
void add_candidate(const sys::Json& candidate, std::size_t position, std::vector<Server>& out, std::string& scratch) {
    const auto outbounds = candidate.find("outbounds");
    if (outbounds == candidate.end() || !outbounds->is_array()) return;
    Server server;
    for (const auto& outbound : *outbounds) {
        if (!is_proxy_outbound(outbound)) continue;
        read_endpoint(outbound, server);
        read_transport(outbound, server);
        break;
    }
    server.name = display_name(candidate, server, position);
    // Written into the reused buffer, then copied at its own size: a string grown while writing keeps
    // up to twice its length, and the list keeps every config for as long as it is current.
    scratch.clear();
    sys::append_json(scratch, candidate);
    server.config = std::string(scratch);
    out.push_back(std::move(server));
}

}  // namespace

// A top-level array is read one element at a time: only the records and one element's value are
// held at once, never the whole document (a large subscription's value is many times its text).
std::vector<Server> parse_servers(std::string_view text) {
    std::vector<Server> servers;
    // A candidate's position counts only the objects of the array, usable or not.
    std::size_t position = 0;
    std::string scratch;
    const auto value = sys::read_json_elements(text, [&](sys::Json&& element) {
        if (element.is_object()) add_candidate(element, ++position, servers, scratch);
    });
    if (!value) return {};
    if (value->is_object() && value->contains("outbounds")) add_candidate(*value, 1, servers, scratch);
    return servers;
}

std::vector<Server> parse_servers_whole(std::string_view text) {
    std::vector<Server> servers;
    const auto value = sys::parse_json(text);
    if (!value) return servers;
    std::string scratch;
    if (value->is_array()) {
        std::size_t position = 0;
        for (const auto& element : *value) {
            if (!element.is_object()) continue;
            add_candidate(element, ++position, servers, scratch);
        }
    } else if (value->is_object() && value->contains("outbounds")) {
        add_candidate(*value, 1, servers, scratch);
    }
    return servers;
}

}  // namespace lv::engine
