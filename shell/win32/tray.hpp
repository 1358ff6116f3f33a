#pragma once
// The tray icon on Windows: Shell_NotifyIconW with a hidden top-level window of its own that takes
// the icon's messages, and the menu built from the tray's item list. The icon is added again when
// the taskbar comes back (Explorer restarted). It belongs to the thread that made it, which runs
// its messages.
#include <windows.h>
#include <shellapi.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/api.hpp"
#include "shell/win32/icon.hpp"

namespace lv::shell {

class Tray {
public:
    // The message the icon sends to the tray's window, and the icon's number among this window's.
    static constexpr UINT kCallbackMessage = WM_APP + 1;
    static constexpr UINT kIconNumber = 1;

    // Shell_NotifyIconW itself, or a stand-in for tests.
    using NotifyIcon = std::function<BOOL(DWORD message, NOTIFYICONDATAW& data)>;
    // The taskbar's dots per inch (its notification area is on the primary display), or a stand-in.
    using TaskbarDpi = std::function<UINT()>;

    // The menu items, the menu, the window and the icon's image, in that order; the first failure is
    // answered. An icon the taskbar does not take yet (it is not up) is added when it comes.
    static std::expected<std::unique_ptr<Tray>, std::string> create(App& app, TrayIcon tray_icon,
                                                                         NotifyIcon notify = {}, TaskbarDpi dpi = {});
    ~Tray();  // the icon leaves the taskbar

    // Releases the tray, also from within its own menu (the update's clean-up runs in the menu's
    // loop): the icon leaves the taskbar at once and the menu closes; the rest goes once the menu
    // call has returned, and the item chosen meanwhile is dropped.
    static void release(std::unique_ptr<Tray> tray);
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    bool added() const { return added_; }
    HWND hwnd() const { return hwnd_; }
    HMENU menu() const { return menu_; }
    HICON icon() const { return icon_.get(); }

    // The window procedure's part; the system calls it.
    LRESULT handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);

private:
    Tray(App& app, TrayIcon tray_icon, NotifyIcon notify, TaskbarDpi dpi)
        : app_(app), tray_icon_(std::move(tray_icon)), notify_(std::move(notify)), dpi_(std::move(dpi)) {}
    NOTIFYICONDATAW icon_data() const;
    void load_icon();
    void add_icon();
    void icon_event(UINT message, POINT anchor);
    void open_menu(POINT anchor);

    App& app_;
    TrayIcon tray_icon_;
    NotifyIcon notify_;
    TaskbarDpi dpi_;
    HWND hwnd_ = nullptr;
    HMENU menu_ = nullptr;
    OwnedIcon icon_;
    void remove_icon();

    UINT taskbar_created_ = 0;
    bool added_ = false;
    bool in_menu_ = false;
    bool released_ = false;  // released while its menu was open: the menu's end frees it
};

}  // namespace lv::shell
