#pragma once
// The page channel's protocol, the same under every web view: the page script posts
// "<key> <id> <call>", where the call is {"kind", "name", "args"}; the shell checks the key and the
// id, dispatches the call to a built-in call (as the grant allows) or to the back end, and answers
// the id once.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/api.hpp"

namespace lv::shell {

struct ShellCore;
class ShellWindow;

// Every frame of a view may reach the channel, and a web view need not say which frame posted. The
// page script, injected in the page's own top frame only, writes this key before each call; a
// message without it came from elsewhere and is neither run nor answered. Random per process.
const std::string& channel_key();

// The page script with the key written in (at its "/*key*/''/*end key*/" marker).
std::string page_script_with_key(std::string script, std::string_view key);

struct ChannelMessage {
    std::string id;
    std::string_view call;
};
// The id and the call of a message, when it carries the key and a well-formed id.
std::optional<ChannelMessage> read_channel_message(std::string_view text, std::string_view key);

// A failure text as the page script reads it: a JSON string.
std::string failure_json(const std::string& failure);

// One call from the page of the window (labelled so, and on the page's own origin or not),
// dispatched and answered through the reply. On the front end's main thread.
void take_page_call(ShellCore& shell, ShellWindow& window, std::string_view label, bool on_page_origin,
                    std::string_view call_json, const std::shared_ptr<Reply>& reply);

// Fills the buffer from the system's random source; false when it has none.
bool system_random(unsigned char* out, std::size_t size);

}  // namespace lv::shell
