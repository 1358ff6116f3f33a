#pragma once
// The page's channel to the shell: the global script interface installed in the page, each call
// posted on the channel, and its one answer carried back.
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "shell/api.hpp"

namespace lv::shell {

class ShellWindow;

// A content manager holding the page script (the page's own origin only) and the channel, unanswered.
WebKitUserContentManager* new_page_content(const std::string& page_script);

// Calls posted on the content's channel go to the built-in calls or the back end, for this window.
void connect_page_channel(WebKitUserContentManager* content, ShellWindow* window);

// One call from the page of the window, as the page script writes it ({"kind", "name", "args"}),
// dispatched and answered through the reply. Main thread only.
void take_page_call(ShellWindow& window, std::string_view call_json, const std::shared_ptr<Reply>& reply);

}  // namespace lv::shell
