#pragma once
// The dispatch of a page call, the same under every front end: to a built-in call, as the grant
// allows, or to the back end.
#include <memory>
#include <string_view>

#include "shell/api.hpp"

namespace lv::shell {

struct ShellCore;
class ShellWindow;

// One call from the page of the window (labelled so, and on the page's own origin or not),
// dispatched and answered through the reply. On the front end's main thread.
void take_page_call(ShellCore& shell, ShellWindow& window, std::string_view label, bool on_page_origin,
                    std::string_view call_json, const std::shared_ptr<Reply>& reply);

}  // namespace lv::shell
