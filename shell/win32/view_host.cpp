#include "shell/win32/view_host.hpp"

namespace lv::shell {

RECT rect_of(const ViewArea& a) { return RECT{a.x, a.y, a.x + a.width, a.y + a.height}; }

void host_view(FramelessWindow& window, std::function<WebView*()> view) {
    window.on_view_area([view](const ViewArea& area) {
        if (WebView* v = view()) v->set_bounds(rect_of(area));
    });
    window.on_keyboard_focus([view] {
        if (WebView* v = view()) v->move_focus();
    });
    window.on_shown([view](bool shown) {
        if (WebView* v = view()) v->set_visible(shown);
    });
    window.on_moved([view] {
        if (WebView* v = view()) v->window_moved();
    });
}

}  // namespace lv::shell
