#include "shell/handover.hpp"

#include <nlohmann/json.hpp>

namespace lv::shell {

std::string encode_handover(const Handover& h) {
    nlohmann::json j = {{"args", h.args}, {"cwd", h.cwd}};
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<Handover> decode_handover(std::string_view text) {
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("args") || !j["args"].is_array() || !j.contains("cwd") || !j["cwd"].is_string())
        return std::nullopt;
    Handover h;
    for (const auto& a : j["args"]) {
        if (!a.is_string()) return std::nullopt;
        h.args.push_back(a.get<std::string>());
    }
    h.cwd = j["cwd"].get<std::string>();
    return h;
}

}  // namespace lv::shell
