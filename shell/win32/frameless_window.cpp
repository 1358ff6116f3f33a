#include "shell/win32/frameless_window.hpp"

#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>

#include "engine/src/sys/wide_text.hpp"

namespace lv::shell {
namespace {

constexpr wchar_t kWindowClass[] = L"lv-shell-window";
constexpr DWORD kUseDarkMode = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE
// What the shut-down screen shows while the program takes the connection down.
constexpr wchar_t kSessionEndReason[] = L"Отключение VPN и возврат настроек прокси";

std::unexpected<std::string> gone() { return std::unexpected(std::string("the window is gone")); }

LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<FramelessWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    // WM_GETMINMAXINFO comes before WM_NCCREATE: the defaults serve until the window is ours.
    if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(hwnd, message, wparam, lparam);
}

std::expected<void, std::string> register_class() {
    // The page's ground until the web view paints: never a white window.
    static const HBRUSH ground = ::CreateSolidBrush(kWindowGround);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    wc.hbrBackground = ground;
    wc.lpszClassName = kWindowClass;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return std::unexpected("window class: error " + std::to_string(::GetLastError()));
    return {};
}

}  // namespace

FrameInsets frameless_insets(UINT dpi, bool maximized) {
    const int padding = ::GetSystemMetricsForDpi(SM_CXPADDEDBORDER, dpi);
    const int x = ::GetSystemMetricsForDpi(SM_CXFRAME, dpi) + padding;
    const int y = ::GetSystemMetricsForDpi(SM_CYFRAME, dpi) + padding;
    // Maximized, the client area must stay within the monitor, which the frame hangs past.
    if (maximized) return {x, y, x, y};
    return {x, 0, x, y};
}

LRESULT hit_test(POINT p, const RECT& window, const RECT& client, bool maximized) {
    if (!::PtInRect(&window, p)) return HTNOWHERE;
    if (maximized || ::PtInRect(&client, p)) return HTCLIENT;
    // The borders lie beside the client area. None on top, where the client area begins: the side
    // borders' top ends, as long as they are wide, are the corners.
    const EdgeBorders borders{double(client.left - window.left),
                              double(std::max(client.left - window.left, window.right - client.right)),
                              double(window.right - client.right), double(window.bottom - client.bottom)};
    switch (edge_at(p.x - window.left, p.y - window.top, window.right - window.left, window.bottom - window.top,
                    borders)) {
        case Edge::SouthWest: return HTBOTTOMLEFT;
        case Edge::SouthEast: return HTBOTTOMRIGHT;
        case Edge::NorthWest: return HTTOPLEFT;
        case Edge::NorthEast: return HTTOPRIGHT;
        case Edge::South: return HTBOTTOM;
        case Edge::West: return HTLEFT;
        case Edge::East: return HTRIGHT;
        default: return HTNOWHERE;  // the top alone lies in the client area
    }
}

RECT first_window_rect(const RECT& work, UINT dpi, const config::WindowConfig& wc, SIZE frame) {
    const int work_width = work.right - work.left, work_height = work.bottom - work.top;
    auto fit = [dpi](int wanted, int smallest, int room) {
        const int want = ::MulDiv(wanted, int(dpi), USER_DEFAULT_SCREEN_DPI);
        const int least = ::MulDiv(smallest, int(dpi), USER_DEFAULT_SCREEN_DPI);
        return std::max(std::min(want, room), std::min(least, want));
    };
    const int width = fit(wc.width, wc.min_width, work_width - frame.cx) + frame.cx;
    const int height = fit(wc.height, wc.min_height, work_height - frame.cy) + frame.cy;
    int x = work.left, y = work.top;
    if (wc.centered) {
        x = work.left + std::max(0, (work_width - width) / 2);
        y = work.top + std::max(0, (work_height - height) / 2);
    }
    return RECT{x, y, x + width, y + height};
}

std::expected<std::shared_ptr<FramelessWindow>, std::string> FramelessWindow::create(const config::WindowConfig& wc,
                                                                             std::span<const unsigned char> default_icon) {
    if (auto ok = register_class(); !ok) return std::unexpected(ok.error());
    auto title = sys::widen_strict(wc.title);
    if (!title) return std::unexpected(std::string("window title: not UTF-8 text"));
    std::shared_ptr<FramelessWindow> w(new FramelessWindow(wc.label, wc));

    // The primary monitor's work area: the window opens there, clear of the taskbar.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT work = monitor.rcWork;

    const DWORD style = WS_OVERLAPPEDWINDOW;
    const DWORD ex_style = WS_EX_APPWINDOW;
    HWND hwnd = ::CreateWindowExW(ex_style, kWindowClass, title->c_str(), style, work.left, work.top, wc.width,
                                  wc.height, nullptr, nullptr, ::GetModuleHandleW(nullptr), w.get());
    if (!hwnd) return std::unexpected("window: error " + std::to_string(::GetLastError()));

    if (!wc.decorations) {
        // The system still draws the shadow when the frame reaches into the client area.
        const MARGINS margins{1, 1, 1, 1};
        (void)::DwmExtendFrameIntoClientArea(hwnd, &margins);
        // The frame is gone from the client area: recalculated now, with WM_NCCALCSIZE ours. Not
        // activated: the hidden window would take the keyboard before its web view is there.
        ::SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                       SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (wc.dark) {
        const BOOL dark = TRUE;
        (void)::DwmSetWindowAttribute(hwnd, kUseDarkMode, &dark, sizeof dark);
    }

    const UINT dpi = ::GetDpiForWindow(hwnd);
    w->default_icon_.assign(default_icon.begin(), default_icon.end());
    w->set_icons(dpi);

    // The configured size is the client area's, in logical pixels; the whole window, its resize
    // borders too, stays clear of the taskbar.
    const RECT place = first_window_rect(work, dpi, wc, w->window_size_for(0, 0));
    ::SetWindowPos(hwnd, nullptr, place.left, place.top, place.right - place.left, place.bottom - place.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
    return w;
}

FramelessWindow::~FramelessWindow() {
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

void FramelessWindow::set_icons(UINT dpi) {
    struct Slot {
        WPARAM which;
        int metric;
        OwnedIcon& held;
    } slots[] = {{ICON_BIG, SM_CXICON, big_icon_}, {ICON_SMALL, SM_CXSMICON, small_icon_}};
    for (auto& slot : slots) {
        OwnedIcon icon = executable_icon(::GetSystemMetricsForDpi(slot.metric, dpi));
        if (!icon) icon = icon_from_rgba(default_icon_, 16, 16).value_or(OwnedIcon());
        if (!icon) continue;
        // The window lets go of the old icon before it is destroyed.
        ::SendMessageW(hwnd_, WM_SETICON, slot.which, reinterpret_cast<LPARAM>(icon.get()));
        slot.held = std::move(icon);
    }
}

int FramelessWindow::scaled(int logical) const {
    return ::MulDiv(logical, hwnd_ ? int(::GetDpiForWindow(hwnd_)) : USER_DEFAULT_SCREEN_DPI, USER_DEFAULT_SCREEN_DPI);
}

SIZE FramelessWindow::window_size_for(int client_width, int client_height) const {
    if (!hwnd_) return {client_width, client_height};
    const UINT dpi = ::GetDpiForWindow(hwnd_);
    if (config_.decorations) {
        RECT frame{0, 0, client_width, client_height};
        ::AdjustWindowRectExForDpi(&frame, DWORD(::GetWindowLongPtrW(hwnd_, GWL_STYLE)), FALSE,
                                   DWORD(::GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)), dpi);
        return {frame.right - frame.left, frame.bottom - frame.top};
    }
    const FrameInsets f = frameless_insets(dpi, false);
    return {client_width + f.left + f.right, client_height + f.top + f.bottom};
}

void FramelessWindow::on_window_event(std::function<void(const WindowEvent&)> handler) {
    handlers_.push_back(std::move(handler));
}

void FramelessWindow::dispatch(const WindowEvent& e) {
    auto copy = handlers_;
    for (auto& h : copy) h(e);
}

void FramelessWindow::on_view_area(std::function<void(const ViewArea&)> handler) {
    if (hwnd_) handler(view_area());
    view_handlers_.push_back(std::move(handler));
}

void FramelessWindow::on_keyboard_focus(std::function<void()> handler) { focus_handlers_.push_back(std::move(handler)); }

void FramelessWindow::on_shown(std::function<void(bool)> handler) {
    handler(shown_);
    shown_handlers_.push_back(std::move(handler));
}

void FramelessWindow::on_moved(std::function<void()> handler) { move_handlers_.push_back(std::move(handler)); }

void FramelessWindow::shown_changed(const WINDOWPOS& change) {
    // Every show, hide, minimize and restore ends in a change of place; its flags say a show or a
    // hide whatever the style says by then.
    const bool visible =
        !(change.flags & SWP_HIDEWINDOW) && ((change.flags & SWP_SHOWWINDOW) || ::IsWindowVisible(hwnd_));
    const bool shown = visible && !::IsIconic(hwnd_);
    if (shown == shown_) return;
    shown_ = shown;
    auto copy = shown_handlers_;
    for (auto& h : copy) h(shown);
}

void FramelessWindow::moved() {
    auto copy = move_handlers_;
    for (auto& h : copy) h();
}

void FramelessWindow::on_session_end(std::function<void()> handler) { session_handlers_.push_back(std::move(handler)); }

// From this window's thread, as the calls require.
void FramelessWindow::block_shutdown() {
    if (!blocking_ && hwnd_) blocking_ = block_calls_.create(hwnd_, kSessionEndReason);
}

void FramelessWindow::unblock_shutdown() {
    if (blocking_ && hwnd_) block_calls_.destroy(hwnd_);
    blocking_ = false;
}

void FramelessWindow::session_ending() {
    block_shutdown();  // made at the query already; here only where none came first
    auto copy = session_handlers_;
    for (auto& h : copy) h();
    unblock_shutdown();
}

ViewArea FramelessWindow::view_area() const {
    // The whole client area: the resize borders lie beside it, not over the page.
    const PixelSize client = inner_size();
    return {0, 0, client.width, client.height};
}

void FramelessWindow::view_area_changed() {
    const ViewArea area = view_area();
    if (area == last_area_) return;
    last_area_ = area;
    auto copy = view_handlers_;
    for (auto& h : copy) h(area);
}

LRESULT FramelessWindow::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    // From WM_NCCREATE on, before CreateWindowExW returns: the first size is worked out already.
    if (!hwnd_ && message != WM_NCDESTROY) hwnd_ = hwnd;
    switch (message) {
    case WM_NCCALCSIZE:
        if (!config_.decorations && wparam == TRUE) {
            // No title bar: the client area is the window less the system's borders, which keep
            // resizing it.
            auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lparam);
            const FrameInsets f = frameless_insets(::GetDpiForWindow(hwnd), ::IsZoomed(hwnd) != FALSE);
            RECT& r = params->rgrc[0];
            r.left += f.left;
            r.top += f.top;
            r.right -= f.right;
            r.bottom -= f.bottom;
            return 0;
        }
        break;
    case WM_NCHITTEST:
        if (!config_.decorations) {
            const POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
            RECT window{}, client{};
            ::GetWindowRect(hwnd, &window);
            ::GetClientRect(hwnd, &client);
            ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&client), 2);
            return hit_test(p, window, client, ::IsZoomed(hwnd) != FALSE);
        }
        break;
    case WM_GETMINMAXINFO:
        if (config_.min_width > 0 || config_.min_height > 0) {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE smallest = window_size_for(scaled(config_.min_width), scaled(config_.min_height));
            info->ptMinTrackSize.x = smallest.cx;
            info->ptMinTrackSize.y = smallest.cy;
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // The taskbar's and Alt+Tab's icons at the new monitor's sizes, not the old ones stretched.
        set_icons(HIWORD(wparam));
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE:
        if (wparam != SIZE_MINIMIZED) view_area_changed();
        dispatch(WindowEvent{WindowEvent::Kind::Resized, {}});
        return 0;
    case WM_WINDOWPOSCHANGED:
        shown_changed(*reinterpret_cast<const WINDOWPOS*>(lparam));
        break;  // the system's own sends WM_SIZE and WM_MOVE from here
    case WM_MOVING:
        moved();
        break;
    case WM_MOVE:
        moved();
        dispatch(WindowEvent{WindowEvent::Kind::Moved, {}});
        return 0;
    case WM_ACTIVATE:
        dispatch(WindowEvent{LOWORD(wparam) == WA_INACTIVE ? WindowEvent::Kind::Unfocused : WindowEvent::Kind::Focused, {}});
        break;
    case WM_SETFOCUS: {
        // The system gives the keyboard to the window on each activation (after WM_ACTIVATE): from
        // here on it may be handed on.
        auto copy = focus_handlers_;
        for (auto& h : copy) h();
        return 0;
    }
    case WM_CLOSE: {
        // Every close (the page's, Alt+F4, the taskbar's) comes here; a handler may cancel it.
        bool prevented = false;
        WindowEvent e;
        e.kind = WindowEvent::Kind::CloseRequested;
        e.prevent_close = [&prevented] { prevented = true; };
        dispatch(e);
        if (!prevented) ::DestroyWindow(hwnd);
        return 0;
    }
    case WM_QUERYENDSESSION:
        // The reason is made here: a process with no window in sight (the program in the tray) is
        // ended a few seconds after the query unless it has one, before WM_ENDSESSION would come.
        block_shutdown();
        return TRUE;  // at once, as the system asks: the way out waits for WM_ENDSESSION
    case WM_ENDSESSION:
        if (wparam) session_ending();
        else unblock_shutdown();  // another program kept the session: nothing ends, nothing waits
        return 0;
    case WM_DESTROY:
        dispatch(WindowEvent{WindowEvent::Kind::Destroyed, {}});
        return 0;
    case WM_NCDESTROY:
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        hwnd_ = nullptr;
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    default:
        break;
    }
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

std::expected<void, std::string> FramelessWindow::show() {
    if (!hwnd_) return gone();
    ::ShowWindow(hwnd_, SW_SHOW);
    return {};
}

std::expected<void, std::string> FramelessWindow::unminimize() {
    if (!hwnd_) return gone();
    if (::IsIconic(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    return {};
}

std::expected<void, std::string> FramelessWindow::set_focus() {
    if (!hwnd_) return gone();
    // The system may refuse the foreground to a process the user is not working with (a launch that
    // handed over lets us have it first): the taskbar button then flashes until the user comes.
    if (::GetForegroundWindow() == hwnd_ || ::SetForegroundWindow(hwnd_)) return {};
    FLASHWINFO flash{};
    flash.cbSize = sizeof flash;
    flash.hwnd = hwnd_;
    flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
    (void)::FlashWindowEx(&flash);
    return std::unexpected(std::string("the window cannot come to the front"));
}

std::expected<void, std::string> FramelessWindow::minimize() {
    if (!hwnd_) return gone();
    ::ShowWindow(hwnd_, SW_MINIMIZE);
    return {};
}

std::expected<void, std::string> FramelessWindow::hide() {
    if (!hwnd_) return gone();
    ::ShowWindow(hwnd_, SW_HIDE);
    return {};
}

std::expected<void, std::string> FramelessWindow::close() {
    if (!hwnd_) return gone();
    // Posted: the page's call is answered before the close handlers run.
    if (!::PostMessageW(hwnd_, WM_CLOSE, 0, 0)) return std::unexpected("close: error " + std::to_string(::GetLastError()));
    return {};
}

std::expected<void, std::string> FramelessWindow::maximize() {
    if (!hwnd_) return gone();
    ::ShowWindow(hwnd_, SW_MAXIMIZE);
    return {};
}

std::expected<void, std::string> FramelessWindow::unmaximize() {
    if (!hwnd_) return gone();
    if (::IsZoomed(hwnd_)) ::ShowWindow(hwnd_, SW_RESTORE);
    return {};
}

std::expected<void, std::string> FramelessWindow::toggle_maximize() {
    if (!hwnd_) return gone();
    ::ShowWindow(hwnd_, ::IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
}

std::expected<void, std::string> FramelessWindow::start_dragging() {
    if (!hwnd_) return gone();
    const int primary = ::GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON;
    if (!(::GetAsyncKeyState(primary) & 0x8000)) return std::unexpected(std::string("no mouse button is pressed"));
    POINT p{};
    ::GetCursorPos(&p);
    // The system's own move loop, as for a press on a title bar; posted, so the call is answered first.
    ::ReleaseCapture();
    ::PostMessageW(hwnd_, WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
    return {};
}

std::expected<void, std::string> FramelessWindow::set_size(int width, int height) {
    if (!hwnd_) return gone();
    const SIZE size = window_size_for(scaled(width), scaled(height));
    // The smallest size still holds: the system keeps the request within WM_GETMINMAXINFO.
    ::SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

std::expected<void, std::string> FramelessWindow::set_position(int x, int y) {
    if (!hwnd_) return gone();
    ::SetWindowPos(hwnd_, nullptr, scaled(x), scaled(y), 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
}

std::string FramelessWindow::title() const {
    if (!hwnd_) return {};
    std::wstring text(std::size_t(::GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(std::size_t(::GetWindowTextW(hwnd_, text.data(), int(text.size()))));
    return sys::narrow_lossy(text);
}

bool FramelessWindow::is_maximized() const { return hwnd_ && ::IsZoomed(hwnd_); }
bool FramelessWindow::is_minimized() const { return hwnd_ && ::IsIconic(hwnd_); }
bool FramelessWindow::is_visible() const { return hwnd_ && ::IsWindowVisible(hwnd_); }
bool FramelessWindow::is_focused() const { return hwnd_ && ::GetForegroundWindow() == hwnd_; }

PixelSize FramelessWindow::inner_size() const {
    RECT r{};
    if (hwnd_) ::GetClientRect(hwnd_, &r);
    return {r.right - r.left, r.bottom - r.top};
}

PixelSize FramelessWindow::outer_size() const {
    RECT r{};
    if (hwnd_) ::GetWindowRect(hwnd_, &r);
    return {r.right - r.left, r.bottom - r.top};
}

double FramelessWindow::scale_factor() const {
    return hwnd_ ? double(::GetDpiForWindow(hwnd_)) / USER_DEFAULT_SCREEN_DPI : 1.0;
}

}  // namespace lv::shell
