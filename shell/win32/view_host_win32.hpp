#pragma once
// The page's web view in its window: it follows the window's view area, and it takes the keyboard
// whenever the window does (activated, shown, restored), so the page's keys work without a click.
#include <functional>

#include "shell/win32/webview_win32.hpp"
#include "shell/win32/window_win32.hpp"

namespace lv::shell {

RECT rect_of(const ViewArea& area);

// `view` answers the window's web view, or nullptr while it is being made. Both live as long as
// the window.
void host_view(Win32Window& window, std::function<WebView*()> view);

}  // namespace lv::shell
