/*
 * Turns a Handover into one compact JSON object and back. Encoding always succeeds. Decoding
 * accepts only an object whose "args" is an array of strings and whose "cwd" is a string, and
 * otherwise answers nullopt.
 */
#include "shell/handover.hpp"

#include <nlohmann/json.hpp>

#include "engine/src/sys/json.hpp"

namespace lv::shell {

std::string encode_handover(const Handover& h) {
    nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
    // No indentation and no ASCII escaping. With error_handler_t::replace, bytes that are not
    // valid UTF-8 in an argument or folder become replacement characters instead of making dump
    // throw.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The text comes from another process: read by the depth-bounded reader, as every outside JSON.
std::optional<Handover> decode_handover(std::string_view text) {
    auto parsed = sys::parse_json(text);
    if (!parsed) return std::nullopt;
    const auto& j = *parsed;
    if (!j.is_object() || !j.contains("args") || !j.at("args").is_array() || !j.contains("cwd") ||
        !j.at("cwd").is_string())
        return std::nullopt;
    Handover h;
    // A single element that is not a string refuses the whole hand-over. For example,
    // {"args":["a",1],"cwd":"/"} answers nullopt instead of a one-argument Handover.
    for (const auto& a : j.at("args")) {
        if (!a.is_string()) return std::nullopt;
        h.args.push_back(a.get<std::string>());
    }
    h.cwd = j.at("cwd").get<std::string>();
    return h;
}

}  // namespace lv::shell
