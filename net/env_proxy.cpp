#include "net/env_proxy.hpp"

#include <cstdint>
#include <vector>

#include "engine/src/sys/ascii.hpp"

namespace lv::net {
namespace {

std::optional<std::string> lookup(const Environment& env, const std::string& upper, const std::string& lower) {
    for (const auto* name : {&upper, &lower}) {
        auto it = env.find(*name);
        if (it != env.end() && !it->second.empty()) return it->second;
    }
    return std::nullopt;
}

std::optional<Url> usable_proxy(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    std::string text = *value;
    if (text.find("://") == std::string::npos) text = "http://" + text;
    auto url = parse_url(text);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    const std::string& s = url->scheme;
    if (s != "http" && s != "https" && s != "socks4" && s != "socks4a" && s != "socks5" && s != "socks5h")
        return std::nullopt;
    return *url;
}

// An address as 16 bytes (IPv4 mapped into the IPv6 space) with its bit count.
struct Address {
    std::array<std::uint8_t, 16> bytes{};
    int bits = 0;
};

std::optional<Address> read_address(std::string_view text) {
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    Address a;
    if (text.find(':') != std::string_view::npos) {
        auto v6 = parse_ipv6(text);
        if (!v6) return std::nullopt;
        for (int i = 0; i < 8; ++i) {
            a.bytes[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>((*v6)[static_cast<std::size_t>(i)] >> 8);
            a.bytes[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>((*v6)[static_cast<std::size_t>(i)] & 255);
        }
        a.bits = 128;
        return a;
    }
    // Only the plain dotted form counts here: a NO_PROXY entry such as "10" is a host name.
    int dots = 0;
    for (char c : text) {
        if (c == '.') ++dots;
        else if (c < '0' || c > '9') return std::nullopt;
    }
    if (dots != 3) return std::nullopt;
    auto v4 = parse_ipv4(text);
    if (!v4) return std::nullopt;
    a.bytes[10] = a.bytes[11] = 0xFF;
    for (int i = 0; i < 4; ++i) a.bytes[static_cast<std::size_t>(12 + i)] = static_cast<std::uint8_t>(*v4 >> (24 - 8 * i));
    a.bits = 32;
    return a;
}

bool in_range(const Address& host, const Address& net, int prefix) {
    if (host.bits != net.bits) return false;
    int skip = 128 - net.bits;  // IPv4 prefixes count from bit 96
    int total = skip + prefix;
    for (int bit = 0; bit < total; ++bit) {
        int byte = bit / 8, shift = 7 - bit % 8;
        if (((host.bytes[static_cast<std::size_t>(byte)] >> shift) & 1) != ((net.bytes[static_cast<std::size_t>(byte)] >> shift) & 1))
            return false;
    }
    return true;
}

}  // namespace

bool no_proxy_matches(std::string_view list, const Url& target) {
    if (!target.host) return false;
    std::string host = *target.host;
    auto host_address = read_address(host);
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view entry = sys::trim_blanks(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (entry.empty()) continue;
        if (entry == "*") return true;
        auto slash = entry.find('/');
        if (slash != std::string_view::npos) {
            auto net = read_address(entry.substr(0, slash));
            std::string_view bits = entry.substr(slash + 1);
            int prefix = 0;
            bool ok = net && !bits.empty() && bits.size() <= 3;
            // Read no digit of a prefix already refused: a long one would overflow the count.
            for (std::size_t i = 0; ok && i < bits.size(); ++i) {
                if (bits[i] < '0' || bits[i] > '9') ok = false;
                else prefix = prefix * 10 + (bits[i] - '0');
            }
            if (ok && prefix <= net->bits && host_address && in_range(*host_address, *net, prefix)) return true;
            continue;
        }
        if (auto address = read_address(entry)) {
            if (host_address && in_range(*host_address, *address, address->bits)) return true;
            continue;
        }
        std::string name = sys::ascii_lower(entry);
        if (name.starts_with("*.")) name.erase(0, 2);
        else if (name.starts_with(".")) name.erase(0, 1);
        if (name.empty()) continue;
        if (host == name) return true;
        if (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.')
            return true;
    }
    return false;
}

std::string proxy_address(const Url& proxy) {
    std::string out = proxy.scheme + "://";
    if (proxy.has_credentials()) {
        out += proxy.username;
        if (!proxy.password.empty()) out += ":" + proxy.password;
        out += "@";
    }
    std::uint16_t port = proxy.port ? *proxy.port : default_port(proxy.scheme).value_or(1080);
    return out + proxy.host.value_or("") + ":" + std::to_string(port);
}

std::optional<Url> choose_proxy(const Environment& env, const Url& target) {
    if (env.contains("REQUEST_METHOD")) return std::nullopt;
    std::optional<Url> proxy;
    if (target.scheme == "https") proxy = usable_proxy(lookup(env, "HTTPS_PROXY", "https_proxy"));
    else if (target.scheme == "http") proxy = usable_proxy(lookup(env, "HTTP_PROXY", "http_proxy"));
    else return std::nullopt;
    if (!proxy) proxy = usable_proxy(lookup(env, "ALL_PROXY", "all_proxy"));
    if (!proxy) return std::nullopt;
    if (auto list = lookup(env, "NO_PROXY", "no_proxy"); list && no_proxy_matches(*list, target))
        return std::nullopt;
    return proxy;
}

}  // namespace lv::net
