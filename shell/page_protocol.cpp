#include "shell/page_protocol.hpp"

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "shell/random.hpp"

namespace lv::shell {
namespace {

constexpr std::string_view kKeyMarker = "/*key*/''/*end key*/";
constexpr std::size_t kMaxCallIdLength = 64;

bool valid_call_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxCallIdLength) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-')) return false;
    return true;
}

}  // namespace

const std::string& channel_key() {
    static const std::string key = [] {
        unsigned char bytes[16] = {};
        if (!system_random(bytes, sizeof bytes)) {
            std::fprintf(stderr, "no random bytes for the page channel\n");
            std::_Exit(1);
        }
        std::string hex;
        for (unsigned char b : bytes) {
            constexpr const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    }();
    return key;
}

std::string page_script_with_key(std::string script, std::string_view key) {
    if (auto at = script.find(kKeyMarker); at != std::string::npos)
        script.replace(at, kKeyMarker.size(), "'" + std::string(key) + "'");
    return script;
}

// A message is "<key> <id> <call>".
std::optional<ChannelMessage> read_channel_message(std::string_view text, std::string_view key) {
    auto id_end = text.find(' ', key.size() + 1);
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ' ||
        id_end == std::string_view::npos)
        return std::nullopt;
    std::string id(text.substr(key.size() + 1, id_end - key.size() - 1));
    if (!valid_call_id(id)) return std::nullopt;
    return ChannelMessage{std::move(id), text.substr(id_end + 1)};
}

std::string failure_json(const std::string& failure) {
    return nlohmann::json(failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace lv::shell
