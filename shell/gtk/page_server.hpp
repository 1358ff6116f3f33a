#pragma once
// The page's one origin: the embedded page files served under it, and no view ever leaving it.
#include <webkit2/webkit2.h>

#include <string_view>

namespace lv::shell {

class ShellState;

// Fixed for good: the page's local storage belongs to this origin.
inline constexpr const char* kScheme = "lvapp";
inline constexpr std::string_view kOriginPrefix = "lvapp://localhost/";

// Whether the view shows a page of the page's origin.
bool on_page_origin(WebKitWebView* view);

// Registers the scheme on the context: the embedded files, the policy header on pages, a secure origin.
void serve_page_origin(WebKitWebContext* context, ShellState& shell);

// The view opens no other window and follows no navigation away from the page's origin.
void keep_on_page_origin(WebKitWebView* view);

}  // namespace lv::shell
