#include "shell/win32/tray.hpp"

#include <shellscalingapi.h>
#include <windowsx.h>

#include <set>

#include "engine/src/sys/wide_text.hpp"

namespace lv::shell {
namespace {

constexpr wchar_t kTrayClass[] = L"lv-shell-tray";

LRESULT CALLBACK tray_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Tray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
    return self->handle(hwnd, message, wparam, lparam);
}

std::unexpected<std::string> os_failure(const char* what) {
    return std::unexpected("tray icon: " + std::string(what) + ": error " + std::to_string(::GetLastError()));
}

// The primary display's scale as it is now: the process's own system scale stays the one it started with.
UINT primary_display_dpi() {
    UINT x = 0, y = 0;
    const HMONITOR primary = ::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
    if (FAILED(::GetDpiForMonitor(primary, MDT_EFFECTIVE_DPI, &x, &y)) || x == 0) return ::GetDpiForSystem();
    return x;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(App& app, TrayIcon tray_icon,
                                                                         NotifyIcon notify, TaskbarDpi dpi) {
    if (!notify) notify = [](DWORD message, NOTIFYICONDATAW& data) { return ::Shell_NotifyIconW(message, &data); };
    if (!dpi) dpi = primary_display_dpi;
    std::unique_ptr<Tray> tray(new Tray(app, std::move(tray_icon), std::move(notify), std::move(dpi)));
    const TrayIcon& s = tray->tray_icon_;

    // The menu items, then the menu: item i (from 0) is command i + 1.
    std::set<std::string> seen;
    std::vector<std::wstring> labels;
    for (const auto& item : s.menu) {
        if (item.id.empty() || item.label.empty()) return std::unexpected("menu item `" + item.id + "`: empty id or label");
        if (!seen.insert(item.id).second) return std::unexpected("menu item `" + item.id + "`: the id is taken");
        auto label = sys::widen_strict(item.label);
        if (!label) return std::unexpected("menu item `" + item.id + "`: the label is not UTF-8 text");
        labels.push_back(std::move(*label));
    }
    tray->menu_ = ::CreatePopupMenu();
    if (!tray->menu_) return os_failure("menu");
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (!::AppendMenuW(tray->menu_, MF_STRING, UINT_PTR(i + 1), labels[i].c_str())) return os_failure("menu item");

    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kTrayClass;
    if (!::RegisterClassExW(&wc) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return os_failure("window class");
    // Top-level, never shown: the taskbar's coming back is announced to top-level windows only.
    tray->hwnd_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, kTrayClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                    ::GetModuleHandleW(nullptr), tray.get());
    if (!tray->hwnd_) return os_failure("window");
    tray->taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A run with administrator rights still hears the taskbar of the user's own, lower, rights.
    if (tray->taskbar_created_)
        ::ChangeWindowMessageFilterEx(tray->hwnd_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);

    auto icon = icon_from_rgba(s.rgba, s.width, s.height);
    if (!icon) return std::unexpected("tray icon: " + icon.error());
    tray->icon_ = std::move(*icon);
    tray->load_icon();
    tray->add_icon();
    return tray;
}

// The same image from the executable's icon at the taskbar's own small-icon size, where the
// executable has one: the 16 x 16 pixels stretched are blurred at a larger display scale. Kept as
// it was where none loads.
void Tray::load_icon() {
    if (auto sized = executable_icon(::GetSystemMetricsForDpi(SM_CXSMICON, dpi_()))) icon_ = std::move(sized);
}

Tray::~Tray() {
    remove_icon();
    if (hwnd_) {
        ::SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
    if (menu_) ::DestroyMenu(menu_);
}

void Tray::release(std::unique_ptr<Tray> tray) {
    if (!tray || !tray->in_menu_) return;  // freed here, with its icon
    Tray* const open = tray.release();
    open->released_ = true;
    open->remove_icon();
    ::EndMenu();
}

void Tray::remove_icon() {
    if (!added_) return;
    NOTIFYICONDATAW data = icon_data();
    notify_(NIM_DELETE, data);
    added_ = false;
}

NOTIFYICONDATAW Tray::icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = hwnd_;
    data.uID = kIconNumber;
    return data;
}

void Tray::add_icon() {
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kCallbackMessage;
    data.hIcon = icon_.get();
    // The tip is cut to what the taskbar holds, never mid-character.
    std::wstring tip = sys::widen(tray_icon_.tooltip);
    std::size_t n = std::min(tip.size(), std::size(data.szTip) - 1);
    if (n > 0 && n < tip.size() && tip[n - 1] >= 0xD800 && tip[n - 1] <= 0xDBFF) --n;
    tip.copy(data.szTip, n);
    added_ = notify_(NIM_ADD, data) != FALSE;
    if (!added_) return;
    // Version 4: the pointer's place comes with every message, and the menu key opens the menu.
    data.uVersion = NOTIFYICON_VERSION_4;
    notify_(NIM_SETVERSION, data);
}

LRESULT Tray::handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kCallbackMessage) {
        if (HIWORD(lparam) != kIconNumber) return 0;
        const POINT anchor{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)};
        icon_event(LOWORD(lparam), anchor);
        return 0;
    }
    if (taskbar_created_ && message == taskbar_created_) {
        // Also sent on a display or scale change, while the taskbar still holds the icon, which it
        // would not take twice: the icon leaves first, so it is there once and removed at the end.
        // It comes back at the taskbar's new size, not the old image stretched.
        if (!released_) {
            remove_icon();
            load_icon();
            add_icon();
        }
        return 0;
    }
    if (message == WM_NCDESTROY) hwnd_ = nullptr;
    return ::DefWindowProcW(hwnd, message, wparam, lparam);
}

void Tray::icon_event(UINT message, POINT anchor) {
    TrayIconEvent e;
    e.id = tray_icon_.id;
    e.x = anchor.x;
    e.y = anchor.y;
    NOTIFYICONIDENTIFIER which{};
    which.cbSize = sizeof which;
    which.hWnd = hwnd_;
    which.uID = kIconNumber;
    RECT r{};
    if (SUCCEEDED(::Shell_NotifyIconGetRect(&which, &r))) e.rect = {double(r.left), double(r.top), double(r.right - r.left), double(r.bottom - r.top)};

    using K = TrayIconEvent::Kind;
    struct Mapping {
        UINT message;
        K kind;
        MouseButton button;
        MouseButtonState state;
    };
    static constexpr Mapping kMappings[] = {
        {WM_LBUTTONDOWN, K::Click, MouseButton::Left, MouseButtonState::Down},
        {WM_LBUTTONUP, K::Click, MouseButton::Left, MouseButtonState::Up},
        {WM_RBUTTONDOWN, K::Click, MouseButton::Right, MouseButtonState::Down},
        {WM_RBUTTONUP, K::Click, MouseButton::Right, MouseButtonState::Up},
        {WM_MBUTTONDOWN, K::Click, MouseButton::Middle, MouseButtonState::Down},
        {WM_MBUTTONUP, K::Click, MouseButton::Middle, MouseButtonState::Up},
        {WM_LBUTTONDBLCLK, K::DoubleClick, MouseButton::Left, MouseButtonState::Up},
        {WM_RBUTTONDBLCLK, K::DoubleClick, MouseButton::Right, MouseButtonState::Up},
        {WM_MBUTTONDBLCLK, K::DoubleClick, MouseButton::Middle, MouseButtonState::Up},
        {WM_MOUSEMOVE, K::Move, MouseButton::Left, MouseButtonState::Up},
        // The icon chosen with the keyboard (Win+B, the arrows, then Enter or Space), or with the
        // pointer and Enter: what a left click does.
        {NIN_KEYSELECT, K::Click, MouseButton::Left, MouseButtonState::Up},
        {NIN_SELECT, K::Click, MouseButton::Left, MouseButtonState::Up},
    };
    for (const auto& m : kMappings) {
        if (m.message != message) continue;
        e.kind = m.kind;
        e.button = m.button;
        e.state = m.state;
        if (tray_icon_.on_icon_event) tray_icon_.on_icon_event(app_, e);
        break;
    }
    // The right button's menu comes as WM_CONTEXTMENU (also from the keyboard's menu key).
    if (message == WM_CONTEXTMENU ||
        (tray_icon_.menu_on_left_click && (message == WM_LBUTTONUP || message == NIN_KEYSELECT)))
        open_menu(anchor);
}

void Tray::open_menu(POINT anchor) {
    // Without the foreground the menu would not close when the user clicks elsewhere.
    ::SetForegroundWindow(hwnd_);
    UINT flags = TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY;
    flags |= ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // Jobs of the main thread run inside the menu's loop; one may release this tray meanwhile.
    in_menu_ = true;
    const UINT command = UINT(::TrackPopupMenuEx(menu_, flags, anchor.x, anchor.y, hwnd_, nullptr));
    in_menu_ = false;
    if (released_) {
        delete this;
        return;
    }
    ::PostMessageW(hwnd_, WM_NULL, 0, 0);
    if (command == 0 || command > tray_icon_.menu.size() || !tray_icon_.on_menu_event) return;
    const std::string id = tray_icon_.menu[command - 1].id;
    tray_icon_.on_menu_event(app_, id);
}

}  // namespace lv::shell
