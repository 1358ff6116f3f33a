#pragma once
// The page channel's protocol, the same under every web view: the page script posts
// "<key> <id> <call>", where the call is {"kind", "name", "args"}; the shell checks the key and the
// id, dispatches the call to a built-in call (as the grant allows) or to the back end, and answers
// the id once.
#include <optional>
#include <string>
#include <string_view>

namespace lv::shell {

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

}  // namespace lv::shell
