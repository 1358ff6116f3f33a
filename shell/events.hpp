#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace lv::shell {

// Event names: letters, digits, "-", "/", ":" and "_"; nothing else reaches the page's script.
bool valid_event_name(std::string_view name);

// The script that delivers one event to a page, or nothing when the name is refused or the payload
// is not JSON. The payload is parsed and written again, so only data (never code) reaches the page.
std::optional<std::string> event_script(std::string_view event, std::string_view payload_json);

}  // namespace lv::shell
