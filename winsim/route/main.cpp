// Stand-in for the Windows `route` tool: a route table in routes.json; add, delete, print.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "winsim/tool.hpp"

namespace lv::winsim {
namespace {

// Dotted quad as inet_pton reads it: four decimal parts up to 255, no leading zeros, nothing else.
bool is_ipv4(const std::string& text) {
    int parts = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) value = value * 10 + (text[i++] - '0');
        const std::size_t digits = i - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0')) return false;
        if (++parts == 4) return i == text.size();
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
    return false;
}

// Only unsigned decimal digits are accepted, at most nine of them so that atoi cannot overflow an
// int. "-1" and "" are rejected.
std::optional<int> parse_int(const std::string& text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return std::atoi(text.c_str());
}

// Always returns 1, so callers can return its result directly.
int bad_argument(const std::string& what) {
    std::fprintf(stderr, "route: bad argument %s\r\n", what.c_str());
    return 1;
}

// Each optional stays empty when its word was not given; add and delete decide which ones they
// need.
struct Parsed {
    std::string command;
    std::optional<std::string> destination, mask, gateway;
    std::optional<int> metric, interface;
};

// route [-f] [-p] [-4] command [destination] [MASK netmask] [gateway] [METRIC n] [IF n]
std::optional<Parsed> parse(const std::vector<std::string>& args, std::string& error) {
    Parsed p;
    std::size_t i = 0;
    while (i < args.size() && !args[i].empty() && args[i][0] == '-') ++i;  // -p, -4: nothing to keep
    if (i >= args.size()) {
        error = "";
        return std::nullopt;
    }
    p.command = args[i++];
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (iequals(a, "mask")) {
            auto v = value();
            if (!v || !is_ipv4(*v)) return error = a, std::nullopt;
            p.mask = *v;
        } else if (iequals(a, "metric")) {
            auto v = value();
            auto n = v ? parse_int(*v) : std::nullopt;
            // A metric below 1 is rejected, so "metric 0" reports "0".
            if (!n || *n < 1) return error = v.value_or(a), std::nullopt;
            p.metric = *n;
        } else if (iequals(a, "if")) {
            auto v = value();
            auto n = v ? parse_int(*v) : std::nullopt;
            if (!n) return error = v.value_or(a), std::nullopt;
            p.interface = *n;
        } else if (!p.destination) {
            if (!is_ipv4(a)) return error = a, std::nullopt;
            p.destination = a;
        } else if (!p.gateway) {
            if (!is_ipv4(a)) return error = a, std::nullopt;
            p.gateway = a;
        } else {
            return error = a, std::nullopt;
        }
    }
    return p;
}

int add(const ToolCall& call, const Parsed& p) {
    if (!p.destination || !p.gateway) return bad_argument(p.destination ? "gateway" : "destination");
    // The mask defaults to a single host, 255.255.255.255. Metric 0 is the default and is never
    // parsed from the arguments. The interface stays absent unless IF is given.
    Route route{*p.destination, p.mask.value_or("255.255.255.255"), *p.gateway, p.metric.value_or(0), p.interface};
    // The lock is held across loading, the duplicate check and saving, so two concurrent adds
    // cannot both store the same route.
    StateLock lock(call.state);
    Json table = load(call.state, "routes.json", Json::array());
    if (!table.is_array()) table = Json::array();
    for (const auto& j : table) {
        const Route r = route_from_json(j);
        // Duplicates are judged only by destination, mask and gateway, so the same route with
        // another metric is still rejected.
        if (r.destination == route.destination && r.mask == route.mask && r.gateway == route.gateway) {
            std::cout << "The route addition failed: The object already exists.\r\n\r\n";
            return 1;
        }
    }
    table.push_back(route_to_json(route));
    save(call.state, "routes.json", table);
    std::cout << " OK!\r\n";
    return 0;
}

int remove(const ToolCall& call, const Parsed& p) {
    if (!p.destination) return bad_argument("destination");
    StateLock lock(call.state);
    Json table = load(call.state, "routes.json", Json::array());
    if (!table.is_array()) table = Json::array();
    Json kept = Json::array();
    int removed = 0;
    for (const auto& j : table) {
        const Route r = route_from_json(j);
        const bool match = r.destination == *p.destination && (!p.mask || r.mask == *p.mask) &&
                           (!p.gateway || r.gateway == *p.gateway);
        if (match) {
            ++removed;
        } else {
            kept.push_back(j);
        }
    }
    if (removed == 0) {
        std::cout << "The route deletion failed: Element not found.\r\n\r\n";
        return 1;
    }
    save(call.state, "routes.json", kept);
    std::cout << " OK!\r\n";
    return 0;
}

// Rows print in stored order, right-aligned, with "-" for a missing interface.
int print(const ToolCall& call) {
    std::cout << "IPv4 Route Table\r\n"
              << "Network Destination        Netmask          Gateway       Interface  Metric\r\n";
    for (const auto& r : routes(call.state)) {
        std::cout << fmt::format("{:>18} {:>16} {:>16} {:>10} {:>7}\r\n", r.destination, r.mask, r.gateway,
                                 r.interface ? std::to_string(*r.interface) : "-", r.metric);
    }
    return 0;
}

int run(int argc, char** argv) {
    const ToolCall call = begin_call("route", argc, argv);
    // The injected failure is reported before the arguments are parsed, so even a malformed call
    // gets the elevation message.
    if (call.injected_failure) {
        std::cout << "The requested operation requires elevation.\r\n";
        return 1;
    }
    std::string error;
    const auto parsed = parse(call.args, error);
    if (!parsed) return bad_argument(error);
    if (iequals(parsed->command, "add")) return add(call, *parsed);
    if (iequals(parsed->command, "delete")) return remove(call, *parsed);
    if (iequals(parsed->command, "print")) return print(call);
    // An unknown command is reported by its own word.
    return bad_argument(parsed->command);
}

}  // namespace
}  // namespace lv::winsim

int main(int argc, char** argv) { return lv::winsim::guarded_main(argc, argv, lv::winsim::run); }
