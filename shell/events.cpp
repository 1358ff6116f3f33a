/*
 * Builds the page script for one event: valid_event_name checks the name one character at a time,
 * and event_script parses the payload and dumps it again.
 */
#include "shell/events.hpp"

#include <nlohmann/json.hpp>

namespace lv::shell {

bool valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> event_script(std::string_view event, std::string_view payload_json) {
    if (!valid_event_name(event)) return std::nullopt;
    // The third argument false makes bad JSON give a discarded value instead of an exception.
    auto payload = nlohmann::json::parse(payload_json, nullptr, false);
    if (payload.is_discarded()) return std::nullopt;
    // U+2028/U+2029 are escaped too: they end a line in older script parsers.
    std::string data = payload.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    // Dumping the name as JSON quotes it, and the guard skips pages that lack the emitter.
    return "window.__lvShellEmit && window.__lvShellEmit(" + nlohmann::json(std::string(event)).dump() + ", " + data +
           ");";
}

}  // namespace lv::shell
