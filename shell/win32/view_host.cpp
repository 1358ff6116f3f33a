#include "shell/win32/view_host.hpp"

namespace lv::shell {

namespace {

// The reason's code as hresult_text() words it: after the system's words, or alone.
bool ends_with_code(std::string_view why, std::string_view code) {
    return why.ends_with("(" + std::string(code) + ")") || why.ends_with("error " + std::string(code));
}

}  // namespace

std::string explain_view_failure(std::string why) {
    // Where no runtime is installed its creation answers HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    // a loader that is not there, ERROR_MOD_NOT_FOUND.
    if (why.starts_with("the web view environment: ") && ends_with_code(why, "0x80070002"))
        return why + "\n\n" + std::string(kNoWebViewRuntime);
    if (why.starts_with("WebView2Loader.dll: ") && ends_with_code(why, "0x8007007E"))
        return why + "\n\n" + std::string(kNoWebViewLoader);
    return why;
}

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
