#include "engine/src/sys/json.hpp"

namespace lv::engine {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Counts bracket nesting outside strings; only an upper bound on what the parser would build.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::expected<Json, std::string> parse_json(std::string_view text) {
    if (text.starts_with(kBom)) return std::unexpected(std::string("byte-order mark before JSON text"));
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(std::string("JSON nested too deeply"));
    try {
        return Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const Json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}

std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace lv::engine
