#pragma once
// The page's web view in its window: it follows the window's view area, its place on the screen
// and whether it is seen, and it takes the keyboard whenever the window does (activated, shown,
// restored), so the page's keys work without a click.
#include <functional>

#include "shell/win32/webview.hpp"
#include "shell/win32/frameless_window.hpp"

namespace lv::shell {

RECT rect_of(const ViewArea& area);

// `view` answers the window's web view, or nullptr while it is being made. Both live as long as
// the window.
void host_view(FramelessWindow& window, std::function<WebView*()> view);

}  // namespace lv::shell
