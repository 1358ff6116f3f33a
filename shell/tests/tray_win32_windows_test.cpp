// The tray icon on Windows, made from the back end's own tray step and handlers: what goes to the
// taskbar (recorded at Shell_NotifyIconW, which Wine's taskbar cannot show here), the menu, the
// icon's messages as the taskbar sends them, and the menu opened and chosen from in the system's
// own menu loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "shell/win32/tray.hpp"
#include "shell/win32/frameless_window.hpp"
#include "src/main/tray.hpp"
#include "shell/tests/win32_test_support.hpp"
#include "tests/support/fake_app.hpp"

#include <windows.h>

namespace lv::shell {
namespace {

using test_win32::pump;

// What the tray asked of the taskbar.
struct Notified {
    DWORD message;
    NOTIFYICONDATAW data;
};

// The taskbar as Shell_NotifyIconW keeps it: it holds an icon once, so adding one it holds fails,
// and only an icon it holds can be changed or removed.
class Taskbar {
public:
    Tray::NotifyIcon notify() {
        return [this](DWORD message, NOTIFYICONDATAW& data) {
            calls.push_back({message, data});
            const auto icon = std::make_pair(data.hWnd, data.uID);
            switch (message) {
            case NIM_ADD:
                if (refuse_adds > 0) {
                    --refuse_adds;
                    return FALSE;
                }
                return icons.insert(icon).second ? TRUE : FALSE;
            case NIM_DELETE:
                return icons.erase(icon) ? TRUE : FALSE;
            default:
                return icons.count(icon) ? TRUE : FALSE;
            }
        };
    }
    // Explorer started again: its new taskbar holds none of the icons.
    void restart() { icons.clear(); }
    std::vector<Notified> calls;
    std::set<std::pair<HWND, UINT>> icons;
    int refuse_adds = 0;  // no taskbar yet for that many adds
};

// The shell double with the real window as `main`; the tray icon's description is the back end's own.
class TrayApp : public test::FakeApp {
public:
    TrayApp() {
        icon.assign(config::default_window_icon().begin(), config::default_window_icon().end());
        auto w = FramelessWindow::create(test_win32::main_config(), config::default_window_icon());
        EXPECT_TRUE(w) << (w ? "" : w.error());
        if (w) main = *w;
        EXPECT_TRUE(app::build_tray(*this));
        EXPECT_TRUE(tray.has_value());
    }
    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        return label == "main" ? main : nullptr;
    }
    // The tray icon's description with every chosen item recorded; "quit" stops there, before the real
    // exit's threads.
    TrayIcon tray_icon() {
        TrayIcon s = *tray;
        auto handler = s.on_menu_event;
        s.on_menu_event = [this, handler](App& a, std::string_view id) {
            chosen.emplace_back(id);
            if (id != "quit") handler(a, id);
        };
        return s;
    }

    std::shared_ptr<FramelessWindow> main;
    std::vector<std::string> chosen;
};

std::unique_ptr<Tray> make_tray(TrayApp& app, Taskbar& taskbar) {
    auto t = Tray::create(app, app.tray_icon(), taskbar.notify());
    EXPECT_TRUE(t) << (t ? "" : t.error());
    return t ? std::move(*t) : nullptr;
}

// The icon's callback message as the taskbar sends it (version 4): the pointer's place in wparam,
// the mouse message and the icon's number in lparam.
void icon_message(const Tray& tray, UINT message, int x = 1200, int y = 700) {
    ::SendMessageW(tray.hwnd(), Tray::kCallbackMessage, MAKEWPARAM(x, y), MAKELPARAM(message, Tray::kIconNumber));
}

TEST(Win32Tray, TheIconGoesToTheTaskbarWithItsTooltipNumberAndTheDefaultWindowIcon) {
    TrayApp app;
    Taskbar taskbar;
    auto tray = make_tray(app, taskbar);
    ASSERT_TRUE(tray);
    EXPECT_TRUE(tray->added());
    ASSERT_EQ(taskbar.calls.size(), 2u);
    const auto& add = taskbar.calls[0];
    EXPECT_EQ(add.message, DWORD(NIM_ADD));
    EXPECT_EQ(add.data.hWnd, tray->hwnd());
    EXPECT_EQ(add.data.uID, Tray::kIconNumber);
    const UINT flags = NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    EXPECT_EQ(add.data.uFlags & flags, flags);
    EXPECT_EQ(add.data.uCallbackMessage, Tray::kCallbackMessage);
    EXPECT_STREQ(add.data.szTip, L"Lumenvault VPN");
    EXPECT_EQ(add.data.hIcon, tray->icon());
    // The executable's icon at the taskbar's small-icon size: the default window icon's image.
    const int size = ::GetSystemMetrics(SM_CXSMICON);
    auto own = static_cast<HICON>(
        ::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_TRUE(own) << "the test program carries the executable icon";
    const auto pixels = test_win32::icon_rgba(add.data.hIcon);
    EXPECT_EQ(pixels.size(), std::size_t(size) * std::size_t(size) * 4);
    EXPECT_EQ(pixels, test_win32::icon_rgba(own));
    ::DestroyIcon(own);
    if (size == 16) {
        const auto icon = config::default_window_icon();
        EXPECT_EQ(pixels, std::vector<std::uint8_t>(icon.begin(), icon.end()));
    }
    EXPECT_EQ(taskbar.calls[1].message, DWORD(NIM_SETVERSION));
    EXPECT_EQ(taskbar.calls[1].data.uVersion, UINT(NOTIFYICON_VERSION_4));
    EXPECT_EQ(taskbar.calls[1].data.uID, Tray::kIconNumber);

    // Top-level, never shown: it hears the taskbar's broadcasts.
    EXPECT_FALSE(::GetParent(tray->hwnd()));
    EXPECT_FALSE(::IsWindowVisible(tray->hwnd()));

    const HWND hwnd = tray->hwnd();
    tray.reset();
    ASSERT_EQ(taskbar.calls.size(), 3u);
    EXPECT_EQ(taskbar.calls[2].message, DWORD(NIM_DELETE));
    EXPECT_EQ(taskbar.calls[2].data.hWnd, hwnd);
    EXPECT_EQ(taskbar.calls[2].data.uID, Tray::kIconNumber);
    EXPECT_TRUE(taskbar.icons.empty());
    EXPECT_FALSE(::IsWindow(hwnd));
}

TEST(Win32Tray, TheIconIsAddedAgainWhenTheTaskbarComesBack) {
    TrayApp app;
    Taskbar taskbar;
    taskbar.refuse_adds = 1;  // no taskbar yet, as early in a sign-in
    auto tray = make_tray(app, taskbar);
    ASSERT_TRUE(tray);
    EXPECT_FALSE(tray->added());
    ASSERT_EQ(taskbar.calls.size(), 1u);

    // Explorer announces itself to every top-level window.
    ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    pump();
    EXPECT_TRUE(tray->added());
    ASSERT_EQ(taskbar.calls.size(), 3u);
    EXPECT_EQ(taskbar.calls[1].message, DWORD(NIM_ADD));
    EXPECT_STREQ(taskbar.calls[1].data.szTip, L"Lumenvault VPN");
    EXPECT_EQ(taskbar.calls[2].message, DWORD(NIM_SETVERSION));
    EXPECT_EQ(taskbar.icons.size(), 1u);
}

// The taskbar announces itself again when Explorer restarts, which forgets the icon, and also on a
// display or scale change, while it still holds the icon: either way the icon is there once after
// it, with its version, and leaves the taskbar when the tray goes.
TEST(Win32Tray, AfterEveryTaskbarAnnouncementTheIconIsThereOnceAndLeavesAtTheEnd) {
    TrayApp app;
    struct Case {
        const char* name;
        bool explorer_restarted;
        int announcements;
    } cases[] = {
        {"Explorer restarted", true, 1},
        {"a display or scale change", false, 1},
        {"two changes in a row", false, 2},
    };
    for (const auto& c : cases) {
        Taskbar taskbar;
        auto tray = make_tray(app, taskbar);
        ASSERT_TRUE(tray) << c.name;
        if (c.explorer_restarted) taskbar.restart();
        for (int i = 0; i < c.announcements; ++i)
            ::SendMessageW(tray->hwnd(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        EXPECT_TRUE(tray->added()) << c.name;
        EXPECT_EQ(taskbar.icons.size(), 1u) << c.name;
        ASSERT_GE(taskbar.calls.size(), 2u) << c.name;
        const auto last = taskbar.calls.end() - 2;
        EXPECT_EQ(last[0].message, DWORD(NIM_ADD)) << c.name;
        EXPECT_STREQ(last[0].data.szTip, L"Lumenvault VPN") << c.name;
        EXPECT_EQ(last[1].message, DWORD(NIM_SETVERSION)) << c.name;
        EXPECT_EQ(last[1].data.uVersion, UINT(NOTIFYICON_VERSION_4)) << c.name;

        tray.reset();
        EXPECT_TRUE(taskbar.icons.empty()) << c.name << ": the icon stays after the program";
    }
}

// The icon's width in pixels.
int icon_width(HICON icon) {
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon, &info)) return 0;
    BITMAP bm{};
    ::GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bm, &bm);
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return bm.bmWidth;
}

// A scale change of the primary display, where the taskbar is, is announced like a new taskbar: the
// icon comes back loaded at the taskbar's new small-icon size, not the old image stretched, and
// with its version.
TEST(Win32Tray, AfterAScaleChangeTheIconIsAddedAgainAtTheNewSize) {
    TrayApp app;
    struct Case {
        const char* name;
        UINT before, after;
        int width_before, width_after;
    } cases[] = {
        {"a larger scale", 96, 144, 16, 24},
        {"a smaller scale", 192, 120, 32, 20},
        {"the same scale", 96, 96, 16, 16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Taskbar taskbar;
        UINT dpi = c.before;
        auto made = Tray::create(app, app.tray_icon(), taskbar.notify(), [&dpi] { return dpi; });
        ASSERT_TRUE(made) << made.error();
        auto& tray = *made;
        ASSERT_EQ(taskbar.calls.front().message, DWORD(NIM_ADD));
        EXPECT_EQ(icon_width(taskbar.calls.front().data.hIcon), c.width_before);

        dpi = c.after;
        ::SendMessageW(tray->hwnd(), ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
        ASSERT_GE(taskbar.calls.size(), 2u);
        const auto last = taskbar.calls.end() - 2;
        ASSERT_EQ(last[0].message, DWORD(NIM_ADD));
        EXPECT_EQ(last[0].data.hIcon, tray->icon());
        EXPECT_EQ(icon_width(last[0].data.hIcon), c.width_after);
        EXPECT_FALSE(test_win32::icon_rgba(last[0].data.hIcon).empty());
        EXPECT_EQ(last[1].message, DWORD(NIM_SETVERSION));
        EXPECT_EQ(last[1].data.uVersion, UINT(NOTIFYICON_VERSION_4));
        EXPECT_EQ(taskbar.icons.size(), 1u);
    }
}

TEST(Win32Tray, WithTheSystemsOwnTaskbarCallTheTrayIsMade) {
    TrayApp app;
    auto tray = Tray::create(app, app.tray_icon());
    ASSERT_TRUE(tray) << tray.error();
    std::printf("the taskbar %s the icon\n", (*tray)->added() ? "took" : "did not take");
}

TEST(Win32Tray, TheMenuHoldsTheFourItemsInOrderAsPlainEnabledText) {
    TrayApp app;
    Taskbar taskbar;
    auto tray = make_tray(app, taskbar);
    ASSERT_TRUE(tray);
    const std::vector<std::wstring> labels = {L"Открыть", L"Подключиться", L"Отключиться", L"Выход"};
    ASSERT_EQ(::GetMenuItemCount(tray->menu()), int(labels.size()));
    for (UINT i = 0; i < labels.size(); ++i) {
        wchar_t text[64] = {};
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU;
        info.dwTypeData = text;
        info.cch = 64;
        ASSERT_TRUE(::GetMenuItemInfoW(tray->menu(), i, TRUE, &info));
        EXPECT_EQ(std::wstring(text), labels[i]) << i;
        EXPECT_EQ(info.fType, UINT(MFT_STRING)) << i;
        EXPECT_FALSE(info.fState & (MFS_DISABLED | MFS_CHECKED | MFS_DEFAULT)) << i;
        EXPECT_FALSE(info.hSubMenu) << i;
    }
}

TEST(Win32Tray, AMenuOrImageThatCannotBeMadeIsTheTraysFailure) {
    TrayApp app;
    struct Case {
        const char* name;
        std::function<void(TrayIcon&)> change;
        std::string error;
    } cases[] = {
        {"empty label", [](TrayIcon& s) { s.menu[1].label.clear(); }, "menu item `connect`: empty id or label"},
        {"taken id", [](TrayIcon& s) { s.menu[3].id = "open"; }, "menu item `open`: the id is taken"},
        {"no image", [](TrayIcon& s) { s.rgba.resize(1000); }, "tray icon: no image"},
    };
    for (const auto& c : cases) {
        Taskbar taskbar;
        TrayIcon changed = app.tray_icon();
        c.change(changed);
        auto t = Tray::create(app, changed, taskbar.notify());
        ASSERT_FALSE(t) << c.name;
        EXPECT_EQ(t.error(), c.error) << c.name;
        EXPECT_TRUE(taskbar.calls.empty()) << c.name;
    }
}

// Inside the system's menu loop, on this thread: counts the menus opened, notes the menu shown,
// then picks an item with the keyboard (or closes the menu when `pick` is negative).
struct MenuDriver {
    static MenuDriver* current;
    int pick = -1;
    int opened = 0;
    HMENU seen = nullptr;
    bool acting = false;  // keys or the close are on their way to the open menu
    int ticks = 0;
    // Run once inside the open menu's loop instead of picking, as a job of the main thread's queue.
    std::function<void()> while_open;

    // This thread's menu window: parallel tests have menus of their own.
    static HWND menu_window() {
        HWND found = nullptr;
        ::EnumThreadWindows(
            ::GetCurrentThreadId(),
            [](HWND hwnd, LPARAM out) -> BOOL {
                wchar_t name[16] = {};
                ::GetClassNameW(hwnd, name, 16);
                if (std::wstring_view(name) != L"#32768" || !::IsWindowVisible(hwnd)) return TRUE;
                *reinterpret_cast<HWND*>(out) = hwnd;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }

    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
        if (!current) return;
        MenuDriver& d = *current;
        // A menu this driver cannot find or work would hold the test for good: it ends after 10 s.
        if (++d.ticks > 200) {
            ::EndMenu();
            return;
        }
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        // Wine marks a popup menu's loop as menu mode only.
        const bool in_menu = ::GetGUIThreadInfo(::GetCurrentThreadId(), &info) &&
                             (info.flags & (GUI_INMENUMODE | GUI_POPUPMENUMODE));
        if (!in_menu) {
            d.acting = false;
            return;
        }
        HWND window = menu_window();
        if (d.acting || !window) return;
        d.acting = true;
        ++d.opened;
        d.seen = reinterpret_cast<HMENU>(::SendMessageW(window, MN_GETHMENU, 0, 0));
        if (auto job = std::exchange(d.while_open, nullptr)) {
            job();
            return;
        }
        if (d.pick < 0 || d.opened > 1) {
            ::EndMenu();
            return;
        }
        for (int i = 0; i <= d.pick; ++i) ::PostMessageW(window, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(window, WM_KEYDOWN, VK_RETURN, 0);
    }
    explicit MenuDriver(int item) : pick(item) {
        current = this;
        timer_ = ::SetTimer(nullptr, 0, 50, on_timer);
    }
    ~MenuDriver() {
        ::KillTimer(nullptr, timer_);
        current = nullptr;
    }

private:
    UINT_PTR timer_ = 0;
};
MenuDriver* MenuDriver::current = nullptr;

TEST(Win32Tray, ARightClickOpensTheMenuAndALeftClickShowsTheWindowInstead) {
    test_win32::DesktopTurn turn;
    TrayApp app;
    Taskbar taskbar;
    auto tray = make_tray(app, taskbar);
    ASSERT_TRUE(tray && app.main);
    {
        MenuDriver menu(-1);
        for (UINT m : {UINT(WM_MOUSEMOVE), UINT(WM_RBUTTONDOWN), UINT(WM_RBUTTONUP), UINT(WM_CONTEXTMENU)})
            icon_message(*tray, m);
        EXPECT_EQ(menu.opened, 1);
        EXPECT_EQ(menu.seen, tray->menu());
    }
    EXPECT_FALSE(app.main->is_visible()) << "the right button only opens the menu";
    EXPECT_TRUE(app.chosen.empty()) << "a menu closed without a choice chooses nothing";

    // The left button, and the icon chosen with the keyboard (Win+B, then Enter or Space) or with
    // the pointer and Enter, as the taskbar reports them with version 4.
    struct Choice {
        const char* name;
        std::vector<UINT> messages;
    } choices[] = {
        {"a left click", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}},
        {"the keyboard", {NIN_KEYSELECT}},
        {"the pointer and Enter", {NIN_SELECT}},
    };
    for (const auto& c : choices) {
        ASSERT_TRUE(app.main->minimize());
        ASSERT_TRUE(app.main->hide());
        pump();
        auto focused = test_win32::count_focus(*app.main);
        {
            MenuDriver menu(-1);
            for (UINT m : c.messages) icon_message(*tray, m);
            EXPECT_EQ(menu.opened, 0) << c.name << " never opens the menu";
        }
        pump();
        EXPECT_TRUE(app.main->is_visible()) << c.name;
        EXPECT_FALSE(app.main->is_minimized()) << c.name;
        EXPECT_GT(*focused, 0) << c.name << " brings the window to the front";
    }
    EXPECT_TRUE(app.events().empty()) << "nothing for the page";

    // Messages of another icon of the same window are not ours.
    ASSERT_TRUE(app.main->hide());
    ::SendMessageW(tray->hwnd(), Tray::kCallbackMessage, 0, MAKELPARAM(WM_LBUTTONUP, Tray::kIconNumber + 1));
    EXPECT_FALSE(app.main->is_visible());
}

TEST(Win32Tray, EachMenuItemTakesItsRoad) {
    test_win32::DesktopTurn turn;
    TrayApp app;
    Taskbar taskbar;
    auto tray = make_tray(app, taskbar);
    ASSERT_TRUE(tray && app.main);
    const char* ids[] = {"open", "connect", "disconnect", "quit"};
    for (int i = 0; i < 4; ++i) {
        MenuDriver menu(i);
        icon_message(*tray, WM_CONTEXTMENU);
        EXPECT_EQ(menu.opened, 1) << ids[i];
    }
    pump();
    EXPECT_EQ(app.chosen, (std::vector<std::string>{"open", "connect", "disconnect", "quit"}));
    EXPECT_TRUE(app.main->is_visible()) << "Открыть shows the window";
    std::vector<std::pair<std::string, std::string>> events;
    for (const auto& e : app.events()) events.emplace_back(e.name, e.payload);
    EXPECT_EQ(events, (std::vector<std::pair<std::string, std::string>>{{"tray", "\"connect\""},
                                                                         {"tray", "\"disconnect\""}}));
}

TEST(Win32Tray, ReleasedFromWithinItsOwnMenuItGoesOnceTheMenuHasReturned) {
    test_win32::DesktopTurn turn;
    TrayApp app;
    Taskbar taskbar;
    auto tray = make_tray(app, taskbar);
    ASSERT_TRUE(tray && app.main);
    Tray* const open = tray.get();
    const HWND hwnd = tray->hwnd();
    bool window_while_open = false;
    std::vector<DWORD> notified_while_open;
    {
        MenuDriver menu(0);
        // The update's clean-up, run by the main thread's queue while the user has the menu open.
        menu.while_open = [&] {
            Tray::release(std::move(tray));
            window_while_open = ::IsWindow(hwnd) != FALSE;
            for (const auto& c : taskbar.calls) notified_while_open.push_back(c.message);
        };
        icon_message(*open, WM_CONTEXTMENU);
        EXPECT_EQ(menu.opened, 1);
        EXPECT_LT(menu.ticks, 200) << "the release closed the menu";
    }
    EXPECT_TRUE(window_while_open) << "the menu's owner stays while its loop runs";
    EXPECT_EQ(notified_while_open, (std::vector<DWORD>{NIM_ADD, NIM_SETVERSION, NIM_DELETE}))
        << "the icon leaves the taskbar at once";
    EXPECT_FALSE(::IsWindow(hwnd)) << "the rest goes once the menu has returned";
    EXPECT_EQ(taskbar.calls.size(), 3u) << "the icon is removed once";
    EXPECT_TRUE(app.chosen.empty());

    // Released outside a menu, it goes at once.
    Taskbar other;
    auto closed = make_tray(app, other);
    ASSERT_TRUE(closed);
    const HWND closed_hwnd = closed->hwnd();
    Tray::release(std::move(closed));
    EXPECT_FALSE(::IsWindow(closed_hwnd));
    ASSERT_EQ(other.calls.size(), 3u);
    EXPECT_EQ(other.calls[2].message, DWORD(NIM_DELETE));
}

}  // namespace
}  // namespace lv::shell
