#pragma once
// The page's web view in its window: it follows the window's view area, its place on the screen
// and whether it is seen, and it takes the keyboard whenever the window does (activated, shown,
// restored), so the page's keys work without a click.
#include <functional>
#include <string>
#include <string_view>

#include "shell/win32/webview.hpp"
#include "shell/win32/frameless_window.hpp"

namespace lv::shell {

RECT rect_of(const ViewArea& area);

// What the user is told, after the system's reason, where the page's view cannot come because the
// WebView2 Runtime is not installed, or the loader that ships with the program is not beside it.
// Shown as they stand.
inline constexpr std::string_view kNoWebViewRuntime =
    "Не установлена среда выполнения WebView2 (WebView2 Runtime), без которой программа не может "
    "открыть своё окно. Установите её с сайта Microsoft и запустите программу снова.";
inline constexpr std::string_view kNoWebViewLoader =
    "Рядом с программой нет файла WebView2Loader.dll, без которого она не может открыть своё окно. "
    "Установите программу заново.";

// Why the view could not be made, with the text above after it where it applies.
std::string explain_view_failure(std::string why);

// `view` answers the window's web view, or nullptr while it is being made. Both live as long as
// the window.
void host_view(FramelessWindow& window, std::function<WebView*()> view);

}  // namespace lv::shell
