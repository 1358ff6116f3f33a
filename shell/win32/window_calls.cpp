// The built-in calls that the Win32 front end carries out on its window and its protected storage.
#include "shell/builtin_calls.hpp"
#include "shell/win32/shell_state.hpp"

namespace lv::shell::frontend {
namespace {

// The frame every call below acts on, taken from the context's window with no check of its own.
FramelessWindow& win(const CallContext& c) { return *c.window.frame; }

// Turns a window operation's outcome into the page's answer: done(c) on success, else a rejection
// carrying the operation's own text unchanged.
void finish(const CallContext& c, const std::expected<void, std::string>& done_or_not) {
    if (done_or_not) done(c);
    else c.reply->reject(done_or_not.error());
}

// In logical pixels, as the configured size and the GTK front end's answers are: the page's own unit.
nlohmann::json size_json(const FramelessWindow& w, PixelSize s) {
    // Divides by the scale and rounds half up: 1920 physical pixels at scale 1.5 give 1280, and
    // 1001 give 667.33 + 0.5 = 667.83, cut to 667.
    const double scale = w.scale_factor();
    return {{"width", int(s.width / scale + 0.5)}, {"height", int(s.height / scale + 0.5)}};
}

}  // namespace

void minimize(const CallContext& c) { finish(c, win(c).minimize()); }
void close_window(const CallContext& c) { finish(c, win(c).close()); }
void hide(const CallContext& c) { finish(c, win(c).hide()); }
void show(const CallContext& c) { finish(c, win(c).show()); }
void maximize(const CallContext& c) { finish(c, win(c).maximize()); }
void unmaximize(const CallContext& c) { finish(c, win(c).unmaximize()); }
void unminimize(const CallContext& c) { finish(c, win(c).unminimize()); }
void start_dragging(const CallContext& c) { finish(c, win(c).start_dragging()); }
void toggle_maximize(const CallContext& c) { finish(c, win(c).toggle_maximize()); }

void set_size(const CallContext& c) {
    // When size_args yields nothing, this function sends no answer of its own and changes nothing.
    if (auto size = size_args(c)) finish(c, win(c).set_size(size->first, size->second));
}

void set_position(const CallContext& c) {
    // The same as set_size: the position is applied only when position_args yields one.
    if (auto at = position_args(c)) finish(c, win(c).set_position(at->first, at->second));
}

void title(const CallContext& c) { answer(c, win(c).title()); }
void is_maximized(const CallContext& c) { answer(c, win(c).is_maximized()); }
void is_minimized(const CallContext& c) { answer(c, win(c).is_minimized()); }
void is_visible(const CallContext& c) { answer(c, win(c).is_visible()); }
void is_focused(const CallContext& c) { answer(c, win(c).is_focused()); }
// Both sizes are answered in logical pixels through size_json; scale_factor below is answered as
// the frame gives it.
void inner_size(const CallContext& c) { answer(c, size_json(win(c), win(c).inner_size())); }
void outer_size(const CallContext& c) { answer(c, size_json(win(c), win(c).outer_size())); }
void scale_factor(const CallContext& c) { answer(c, win(c).scale_factor()); }


}  // namespace lv::shell::frontend
