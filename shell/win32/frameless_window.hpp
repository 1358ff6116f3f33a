#pragma once
// The window `main` on Windows: a top-level window without the system's title bar (the page draws
// its own), resizable by the system's own borders beside its client area, which the web view fills.
// It belongs to the thread that made it, which runs its messages; every call below is made on that
// thread.
#include <windows.h>

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"
#include "shell/win32/icon.hpp"
#include "shell/window_frame.hpp"

namespace lv::shell {

// The page's own ground: the window's, before and around the page.
inline constexpr COLORREF kWindowGround = RGB(kPageGround.red, kPageGround.green, kPageGround.blue);

// Where a frameless window's frame lies beside its client area, in physical pixels.
struct FrameInsets {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const FrameInsets&) const = default;
};

// The frame of a frameless window at this many dots per inch: the system's resize border on the
// left, right and bottom, where Windows draws it invisible (only the shadow shows), none on top,
// where the page's title bar begins; maximized, the border on every side, which hangs past the monitor.
FrameInsets frameless_insets(UINT dpi, bool maximized);

// A rectangle in the window's client coordinates, in physical pixels.
struct ViewArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const ViewArea&) const = default;
};

struct PixelSize {
    int width = 0, height = 0;
    bool operator==(const PixelSize&) const = default;
};

// Where a point lies for the system, all in screen coordinates: in the client area HTCLIENT, on the
// borders beside it an edge (HTLEFT, HTRIGHT, HTBOTTOM, ...), and at their top ends, as long as
// they are wide, the top corners; a maximized window has no edges to pull.
LRESULT hit_test(POINT p, const RECT& window, const RECT& client, bool maximized);

// Where a window first opens on a monitor whose work area is `work` (physical pixels) at this many
// dots per inch: the configured client size (logical pixels) where it fits with the window's frame
// (`frame`: the window's size less its client area, physical pixels); else as much as the work area
// holds, never below the configured smallest size; centred on the work area when configured so,
// else at its top left. A window larger than the work area even so keeps its top left corner there.
RECT first_window_rect(const RECT& work, UINT dpi, const config::WindowConfig& wc, SIZE frame);

class FramelessWindow : public Window {
public:
    // Made hidden: the front end shows it once the web view is in place. The icon is the
    // executable's own; the configuration's default icon (16 x 16 RGBA) serves when it has none.
    static std::expected<std::shared_ptr<FramelessWindow>, std::string> create(const config::WindowConfig& wc,
                                                                           std::span<const unsigned char> default_icon);
    ~FramelessWindow() override;  // the window goes with it
    FramelessWindow(const FramelessWindow&) = delete;
    FramelessWindow& operator=(const FramelessWindow&) = delete;

    std::string label() const override { return label_; }
    std::expected<void, std::string> show() override;
    std::expected<void, std::string> unminimize() override;
    std::expected<void, std::string> set_focus() override;
    // The handler runs for every event of this window, as long as it exists.
    void on_window_event(std::function<void(const WindowEvent&)> handler) override;

    // The page's window calls. close() is a request, as the close button's: it can be cancelled.
    std::expected<void, std::string> minimize();
    std::expected<void, std::string> hide();
    std::expected<void, std::string> close();
    std::expected<void, std::string> maximize();
    std::expected<void, std::string> unmaximize();
    std::expected<void, std::string> toggle_maximize();
    // Moves the window with the pointer while the primary button, pressed on the page, stays down.
    std::expected<void, std::string> start_dragging();
    std::expected<void, std::string> set_size(int width, int height);  // logical pixels
    std::expected<void, std::string> set_position(int x, int y);       // logical pixels
    std::string title() const;
    bool is_maximized() const;
    bool is_minimized() const;
    bool is_visible() const;
    bool is_focused() const;
    PixelSize inner_size() const;  // the client area, physical pixels
    PixelSize outer_size() const;  // the whole window with its borders, physical pixels
    double scale_factor() const;   // physical pixels per logical pixel

    // Where the web view goes: the handler runs at once and again whenever the area changes (not
    // while the window is minimized).
    void on_view_area(std::function<void(const ViewArea&)> handler);
    ViewArea view_area() const;
    // The handler runs whenever the window itself takes the keyboard focus: each activation, also
    // when it is shown and brought to the front; the web view is to take it on from there.
    void on_keyboard_focus(std::function<void()> handler);
    // The handler runs at once and whenever the window comes to be seen (shown and not minimized)
    // or stops being seen (hidden to the tray, minimized): a view out of sight need not draw.
    void on_shown(std::function<void(bool shown)> handler);
    // The handler runs whenever the window moves, also during the user's drag.
    void on_moved(std::function<void()> handler);
    // The handler runs when the user's session is ending (WM_ENDSESSION), with the system told why
    // the shut-down waits (the block reason) until it returns; after that the system may end the
    // process at any moment.
    void on_session_end(std::function<void()> handler);
    // ShutdownBlockReasonCreate and ShutdownBlockReasonDestroy on this window, or stand-ins for
    // tests (Wine has neither).
    struct ShutdownBlock {
        std::function<bool(HWND, const wchar_t* reason)> create;
        std::function<void(HWND)> destroy;
    };
    void use_shutdown_block(ShutdownBlock calls) { block_calls_ = std::move(calls); }

    HWND hwnd() const { return hwnd_; }
    bool alive() const { return hwnd_ != nullptr; }

    // The window procedure's part; the system calls it.
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    FramelessWindow(std::string label, const config::WindowConfig& wc) : label_(std::move(label)), config_(wc) {}
    int scaled(int logical) const;
    // The window's size for this client size (physical pixels), with its frame, when not maximized.
    SIZE window_size_for(int client_width, int client_height) const;
    // The executable's icons at this many dots per inch, given to the window.
    void set_icons(UINT dpi);
    void dispatch(const WindowEvent& e);
    void view_area_changed();
    void shown_changed(const WINDOWPOS& change);
    void moved();
    void session_ending();
    void block_shutdown();
    void unblock_shutdown();

    std::string label_;
    config::WindowConfig config_;
    HWND hwnd_ = nullptr;
    OwnedIcon big_icon_, small_icon_;
    std::vector<unsigned char> default_icon_;  // 16 x 16 RGBA, where the executable has no icon
    std::vector<std::function<void(const WindowEvent&)>> handlers_;
    std::vector<std::function<void(const ViewArea&)>> view_handlers_;
    std::vector<std::function<void()>> focus_handlers_;
    std::vector<std::function<void(bool)>> shown_handlers_;
    std::vector<std::function<void()>> move_handlers_;
    std::vector<std::function<void()>> session_handlers_;
    ShutdownBlock block_calls_{
        [](HWND hwnd, const wchar_t* reason) { return ::ShutdownBlockReasonCreate(hwnd, reason) != FALSE; },
        [](HWND hwnd) { ::ShutdownBlockReasonDestroy(hwnd); }};
    bool blocking_ = false;  // the system is told why the session's end waits
    ViewArea last_area_{-1, -1, -1, -1};
    bool shown_ = false;
};

}  // namespace lv::shell
