// The window `main` on Windows with the system's own window calls (under Wine here), made from the
// shipped configuration: its size and place, title, icon and style, the edges that resize it, the
// web view's area, and the close that the back end's own handler cancels until the exit has begun.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "config/app_config.hpp"
#include "shell/win32/frameless_window.hpp"
#include "src/main/exit.hpp"
#include "src/main/tray.hpp"
#include "shell/tests/win32_test_support.hpp"
#include "tests/support/fake_app.hpp"

#include <windows.h>

namespace lv::shell {
namespace {

using test_win32::main_config;
using test_win32::pump;

std::shared_ptr<FramelessWindow> make_main() {
    auto w = FramelessWindow::create(main_config(), config::default_window_icon());
    EXPECT_TRUE(w) << (w ? "" : w.error());
    return w ? *w : nullptr;
}

RECT window_rect(HWND hwnd) {
    RECT r{};
    ::GetWindowRect(hwnd, &r);
    return r;
}

RECT client_on_screen(HWND hwnd) {
    RECT r{};
    ::GetClientRect(hwnd, &r);
    ::MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

RECT work_area() {
    RECT r{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0);
    return r;
}

}  // namespace

// Sizes and areas read as numbers in a failure.
void PrintTo(const PixelSize& s, std::ostream* os) { *os << s.width << "x" << s.height; }
void PrintTo(const ViewArea& a, std::ostream* os) { *os << a.x << "," << a.y << " " << a.width << "x" << a.height; }
void PrintTo(const FrameInsets& f, std::ostream* os) {
    *os << "left " << f.left << " top " << f.top << " right " << f.right << " bottom " << f.bottom;
}

namespace {

std::string failure_of(const std::expected<void, std::string>& r) { return r ? std::string() : r.error(); }

int px(const FramelessWindow& w, int logical) { return int(logical * w.scale_factor() + 0.5); }

FrameInsets borders(const FramelessWindow& w) { return frameless_insets(::GetDpiForWindow(w.hwnd()), false); }

TEST(Win32Window, OpensHiddenCentredOnTheWorkAreaWithTheConfiguredClientAreaTitleAndStyle) {
    auto w = make_main();
    ASSERT_TRUE(w);
    EXPECT_EQ(w->label(), "main");
    EXPECT_FALSE(w->is_visible()) << "shown by the front end once its web view is in place";
    EXPECT_EQ(w->inner_size(), (PixelSize{px(*w, 430), px(*w, 740)}));

    // No title bar: the system's resize borders beside the client area, left, right and bottom.
    const RECT outer = window_rect(w->hwnd()), inner = client_on_screen(w->hwnd());
    const FrameInsets f = borders(*w);
    EXPECT_GT(f.left, 0);
    EXPECT_EQ((FrameInsets{inner.left - outer.left, inner.top - outer.top, outer.right - inner.right,
                           outer.bottom - inner.bottom}),
              (FrameInsets{f.left, 0, f.right, f.bottom}));
    const RECT work = work_area();
    EXPECT_NEAR((outer.left + outer.right) / 2.0, (work.left + work.right) / 2.0, 1.0);
    EXPECT_NEAR((outer.top + outer.bottom) / 2.0, (work.top + work.bottom) / 2.0, 1.0);

    wchar_t title[64] = {};
    ::GetWindowTextW(w->hwnd(), title, 64);
    EXPECT_STREQ(title, L"Lumenvault VPN");
    EXPECT_EQ(w->title(), "Lumenvault VPN");

    // Resizable, minimizable and maximizable as a framed window is, with a taskbar button, not on top.
    const auto style = DWORD(::GetWindowLongPtrW(w->hwnd(), GWL_STYLE));
    const auto ex_style = DWORD(::GetWindowLongPtrW(w->hwnd(), GWL_EXSTYLE));
    for (DWORD bit : {DWORD(WS_THICKFRAME), DWORD(WS_MINIMIZEBOX), DWORD(WS_MAXIMIZEBOX), DWORD(WS_SYSMENU)})
        EXPECT_TRUE(style & bit) << std::hex << bit;
    EXPECT_FALSE(style & WS_CHILD);
    EXPECT_TRUE(ex_style & WS_EX_APPWINDOW);
    EXPECT_FALSE(ex_style & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_LAYERED));
}

// Sizes and places in physical pixels; the window's frame at 100 % is 16 x 8 (the side borders and
// the bottom one), at 150 % 24 x 12.
TEST(Win32Window, TheFirstPlaceKeepsTheConfiguredSizeWhereItFitsAndElseShrinksToTheWorkAreaDownToTheSmallest) {
    const config::WindowConfig main = main_config();
    config::WindowConfig not_centred = main;
    not_centred.centered = false;
    struct Case {
        const char* name;
        RECT work;
        UINT dpi;
        SIZE frame;
        const config::WindowConfig* wc;
        RECT want;
    } cases[] = {
        {"1920 x 1080: the configured size, centred", {0, 0, 1920, 1040}, 96, {16, 8}, &main, {737, 146, 1183, 894}},
        {"a work area that holds it exactly", {0, 0, 446, 748}, 96, {16, 8}, &main, {0, 0, 446, 748}},
        {"1366 x 768: as tall as the work area", {0, 0, 1366, 728}, 96, {16, 8}, &main, {460, 0, 906, 728}},
        {"1920 x 1080 at 150 %: as tall as the work area", {0, 0, 1920, 1020}, 144, {24, 12}, &main,
         {625, 0, 1294, 1020}},
        {"2560 x 1440 at 150 %: the configured size", {0, 0, 2560, 1380}, 144, {24, 12}, &main,
         {945, 129, 1614, 1251}},
        {"1366 x 768, the taskbar on top", {0, 40, 1366, 768}, 96, {16, 8}, &main, {460, 40, 906, 768}},
        {"1366 x 768, the taskbar on the left", {62, 0, 1366, 768}, 96, {16, 8}, &main, {491, 10, 937, 758}},
        {"a monitor right of the first", {1920, 0, 3286, 728}, 96, {16, 8}, &main, {2380, 0, 2826, 728}},
        {"a monitor above and left of the first", {-1366, -768, 0, -40}, 96, {16, 8}, &main,
         {-906, -768, -460, -40}},
        {"800 x 600: never below the smallest height", {0, 0, 800, 560}, 96, {16, 8}, &main, {177, 0, 623, 648}},
        {"320 x 480: never below the smallest size", {0, 0, 320, 480}, 96, {16, 8}, &main, {0, 0, 416, 648}},
        {"320 x 480 at 150 %", {0, 0, 320, 480}, 144, {24, 12}, &main, {0, 0, 624, 972}},
        {"not centred: the work area's top left", {100, 50, 1466, 778}, 96, {16, 8}, &not_centred,
         {100, 50, 546, 778}},
    };
    for (const auto& c : cases) {
        const RECT got = first_window_rect(c.work, c.dpi, *c.wc, c.frame);
        EXPECT_EQ((std::vector<LONG>{got.left, got.top, got.right, got.bottom}),
                  (std::vector<LONG>{c.want.left, c.want.top, c.want.right, c.want.bottom}))
            << c.name;
    }
}

// The window made on this machine's monitor lies where the choice puts it, wholly on the work area
// when that holds the smallest size.
TEST(Win32Window, OpensWhereTheFirstPlaceIsOnThePrimaryMonitorsWorkArea) {
    auto w = make_main();
    ASSERT_TRUE(w);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    const RECT work = monitor.rcWork;
    const FrameInsets f = borders(*w);
    const RECT want = first_window_rect(work, ::GetDpiForWindow(w->hwnd()), main_config(),
                                        SIZE{f.left + f.right, f.top + f.bottom});
    const RECT got = window_rect(w->hwnd());
    EXPECT_TRUE(::EqualRect(&got, &want)) << got.left << "," << got.top << " " << got.right << "," << got.bottom;
    EXPECT_EQ(w->inner_size(), (PixelSize{want.right - want.left - f.left - f.right, want.bottom - want.top - f.bottom}));
    if (work.bottom - work.top >= px(*w, 640) + f.bottom && work.right - work.left >= px(*w, 400) + f.left + f.right) {
        RECT inside{};
        EXPECT_TRUE(::IntersectRect(&inside, &got, &work) && ::EqualRect(&inside, &got)) << "under the taskbar";
    }
}

// At its monitor's scale, also after the window has moved to a monitor of another (the system
// then sends WM_DPICHANGED with the new dots per inch and the suggested place).
TEST(Win32Window, CarriesTheExecutablesIconAtTheSizesOfItsMonitorsScale) {
    auto w = make_main();
    ASSERT_TRUE(w);
    for (const UINT dpi : {0u, 144u, 120u, 96u}) {
        if (dpi) {
            RECT place = window_rect(w->hwnd());
            ::SendMessageW(w->hwnd(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&place));
        }
        struct Case {
            WPARAM which;
            int metric;
        } cases[] = {{ICON_BIG, SM_CXICON}, {ICON_SMALL, SM_CXSMICON}};
        for (const auto& c : cases) {
            auto icon = reinterpret_cast<HICON>(::SendMessageW(w->hwnd(), WM_GETICON, c.which, 0));
            ASSERT_TRUE(icon) << c.which;
            const int size = ::GetSystemMetricsForDpi(c.metric, dpi ? dpi : ::GetDpiForWindow(w->hwnd()));
            auto own = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                       size, size, LR_DEFAULTCOLOR));
            ASSERT_TRUE(own) << "the test program carries the executable icon";
            const auto got = test_win32::icon_rgba(icon);
            EXPECT_EQ(got.size(), std::size_t(size) * std::size_t(size) * 4) << c.which << " at " << dpi << " dpi";
            EXPECT_EQ(got, test_win32::icon_rgba(own)) << c.which << " at " << dpi << " dpi";
            ::DestroyIcon(own);
        }
    }
}

TEST(Win32Window, CannotBeMadeSmallerThanTheMinimumAndHasNoLargestSize) {
    auto w = make_main();
    ASSERT_TRUE(w);
    MINMAXINFO info{};
    info.ptMaxTrackSize = {100000, 100000};
    ::SendMessageW(w->hwnd(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    const FrameInsets f = borders(*w);
    EXPECT_EQ(info.ptMinTrackSize.x, px(*w, 400) + f.left + f.right);
    EXPECT_EQ(info.ptMinTrackSize.y, px(*w, 640) + f.bottom);
    EXPECT_EQ(info.ptMaxTrackSize.x, 100000) << "no largest size of ours";

    struct Case {
        int width, height;
        PixelSize expected;
    } cases[] = {
        {100, 100, {px(*w, 400), px(*w, 640)}},
        {399, 700, {px(*w, 400), px(*w, 700)}},
        {600, 639, {px(*w, 600), px(*w, 640)}},
        {500, 700, {px(*w, 500), px(*w, 700)}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(w->set_size(c.width, c.height));
        EXPECT_EQ(w->inner_size(), c.expected) << c.width << "x" << c.height;
        EXPECT_EQ(w->outer_size(), (PixelSize{c.expected.width + f.left + f.right, c.expected.height + f.bottom}))
            << c.width << "x" << c.height;
    }
    // The system's own move and size request is held to the minimum too.
    ::SetWindowPos(w->hwnd(), nullptr, 0, 0, 10, 10, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_EQ(w->inner_size(), (PixelSize{px(*w, 400), px(*w, 640)}));
}

TEST(Win32Window, TheSystemsBordersResizeItAndTheWebViewTakesTheWholeClientArea) {
    auto w = make_main();
    ASSERT_TRUE(w);
    const RECT r = window_rect(w->hwnd());
    const FrameInsets f = borders(*w);
    const int width = r.right - r.left, height = r.bottom - r.top;
    struct Case {
        int x, y;
        LRESULT hit;
    } cases[] = {
        {0, 0, HTTOPLEFT},
        {f.left - 1, f.left - 1, HTTOPLEFT},
        {0, height / 2, HTLEFT},
        {f.left - 1, height / 2, HTLEFT},
        {width - 1, 0, HTTOPRIGHT},
        {width - f.right, height / 2, HTRIGHT},
        {0, height - 1, HTBOTTOMLEFT},
        {width / 2, height - f.bottom, HTBOTTOM},
        {width - 1, height - 1, HTBOTTOMRIGHT},
        // The page's title bar begins at the window's top: no strip of ours over it.
        {f.left, 0, HTCLIENT},
        {width / 2, 0, HTCLIENT},
        {width / 2, height / 2, HTCLIENT},
        {width - f.right - 1, height - f.bottom - 1, HTCLIENT},
        {width, height / 2, HTNOWHERE},
    };
    auto hit_at = [&](int x, int y) {
        return ::SendMessageW(w->hwnd(), WM_NCHITTEST, 0, MAKELPARAM(r.left + x, r.top + y));
    };
    for (const auto& c : cases) EXPECT_EQ(hit_at(c.x, c.y), c.hit) << c.x << "," << c.y;

    // The web view fills the client area: the page has every pixel of it.
    const PixelSize client = w->inner_size();
    EXPECT_EQ(client, (PixelSize{px(*w, 430), px(*w, 740)}));
    EXPECT_EQ(w->view_area(), (ViewArea{0, 0, client.width, client.height}));

    // Maximized, there are no edges to pull.
    const RECT window{0, 0, 800, 600}, inner{8, 8, 792, 592};
    EXPECT_EQ(hit_test(POINT{2, 300}, window, inner, true), HTCLIENT);
    EXPECT_EQ(hit_test(POINT{2, 300}, window, inner, false), HTLEFT);
}

TEST(Win32Window, TheWebViewsAreaFollowsTheSizeAndTheMaximizedWindowStaysOnTheScreen) {
    test_win32::DesktopTurn turn;
    auto w = make_main();
    ASSERT_TRUE(w);
    std::vector<ViewArea> seen;
    w->on_view_area([&](const ViewArea& a) { seen.push_back(a); });
    ASSERT_EQ(seen.size(), 1u) << "the current area at once";
    EXPECT_EQ(seen[0], (ViewArea{0, 0, px(*w, 430), px(*w, 740)}));

    ASSERT_TRUE(w->set_size(500, 700));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], (ViewArea{0, 0, px(*w, 500), px(*w, 700)}));

    ASSERT_TRUE(w->show());
    ASSERT_TRUE(w->toggle_maximize());
    pump();
    EXPECT_TRUE(w->is_maximized());
    const RECT client = client_on_screen(w->hwnd()), work = work_area();
    EXPECT_GE(client.left, work.left);
    EXPECT_GE(client.top, work.top);
    EXPECT_LE(client.right, work.right);
    EXPECT_LE(client.bottom, work.bottom);
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), (ViewArea{0, 0, client.right - client.left, client.bottom - client.top}));

    const std::size_t before = seen.size();
    ASSERT_TRUE(w->minimize());
    pump();
    EXPECT_TRUE(w->is_minimized());
    EXPECT_EQ(seen.size(), before) << "a minimized window keeps its web view's area";

    ASSERT_TRUE(w->unminimize());
    ASSERT_TRUE(w->toggle_maximize());
    pump();
    EXPECT_FALSE(w->is_maximized());
    EXPECT_EQ(w->inner_size(), (PixelSize{px(*w, 500), px(*w, 700)}));
    EXPECT_EQ(seen.back(), (ViewArea{0, 0, px(*w, 500), px(*w, 700)}));
}

TEST(Win32Window, ShowHideMinimizeRestoreAndFocus) {
    test_win32::DesktopTurn turn;
    auto w = make_main();
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->show());
    EXPECT_TRUE(w->is_visible());
    ASSERT_TRUE(w->minimize());
    EXPECT_TRUE(w->is_minimized());
    ASSERT_TRUE(w->unminimize());
    EXPECT_FALSE(w->is_minimized());
    ASSERT_TRUE(w->hide());
    EXPECT_FALSE(w->is_visible());
    ASSERT_TRUE(w->minimize());
    ASSERT_TRUE(w->hide());
    // What the tray's "Открыть", a left click and a second launch do.
    bring_to_front(*w);
    pump();
    EXPECT_TRUE(w->is_visible());
    EXPECT_FALSE(w->is_minimized());

    // Another window in front, then ours asks for the focus.
    auto other = make_main();
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->show());
    (void)other->set_focus();
    pump();
    auto focused = test_win32::count_focus(*w);
    ASSERT_TRUE(w->set_focus());
    pump();
    EXPECT_GE(*focused, 1);
    EXPECT_EQ(failure_of(w->start_dragging()), "no mouse button is pressed");
}

void mouse(DWORD flags, POINT to = {}) {
    INPUT in{};
    in.type = INPUT_MOUSE;
    // To a place on the screen: a relative move would go through the pointer's acceleration.
    in.mi.dx = ::MulDiv(to.x, 65535, ::GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = ::MulDiv(to.y, 65535, ::GetSystemMetrics(SM_CYSCREEN) - 1);
    in.mi.dwFlags = flags | MOUSEEVENTF_ABSOLUTE;
    ::SendInput(1, &in, sizeof in);
}

// Inside the system's move loop, on this thread: moves the pointer, then lets the button go. A loop
// that never comes is given up after 10 s, so the test fails instead of hanging.
struct DragDriver {
    static inline DragDriver* current = nullptr;
    POINT to{};
    int step = 0, ticks = 0;
    static void CALLBACK on_timer(HWND, UINT, UINT_PTR, DWORD) {
        if (!current) return;
        DragDriver& d = *current;
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        const bool moving = ::GetGUIThreadInfo(::GetCurrentThreadId(), &info) && (info.flags & GUI_INMOVESIZE);
        if (moving && d.step == 0) {
            mouse(MOUSEEVENTF_MOVE, d.to);
            d.step = 1;
        } else if (moving && d.step == 1) {
            mouse(MOUSEEVENTF_LEFTUP, d.to);
            d.step = 2;
        } else if (++d.ticks > 200) {
            mouse(MOUSEEVENTF_LEFTUP, d.to);
        }
    }
    explicit DragDriver(POINT target) : to(target) {
        current = this;
        timer_ = ::SetTimer(nullptr, 0, 50, on_timer);
    }
    ~DragDriver() {
        ::KillTimer(nullptr, timer_);
        current = nullptr;
    }

private:
    UINT_PTR timer_ = 0;
};

TEST(Win32Window, ThePagesDragCallMovesTheWindowWithThePointer) {
    test_win32::DesktopTurn turn;
    auto w = make_main();
    ASSERT_TRUE(w);
    // Away from the centre, where the windows of the tests beside this one open.
    ASSERT_TRUE(w->set_position(0, 0));
    ASSERT_TRUE(w->show());
    (void)w->set_focus();
    pump();
    const RECT before = window_rect(w->hwnd());
    // The press on the page's title bar: the button is down when the page's call comes.
    const POINT press{before.left + 100, before.top + 20};
    mouse(MOUSEEVENTF_MOVE, press);
    mouse(MOUSEEVENTF_LEFTDOWN, press);
    ASSERT_TRUE(w->start_dragging());
    {
        DragDriver drag(POINT{press.x + 40, press.y + 30});
        pump();  // the move loop runs in here
        EXPECT_EQ(drag.step, 2) << "the system's move loop ran";
    }
    const RECT after = window_rect(w->hwnd());
    EXPECT_EQ(after.left - before.left, 40);
    EXPECT_EQ(after.top - before.top, 30);
    EXPECT_EQ(after.right - after.left, before.right - before.left) << "moved, not resized";
}

// The back end's own window handler, hooked as start-up hooks it, against a shell double that
// finds this window as `main`.
class ClosingApp : public test::FakeApp {
public:
    std::shared_ptr<shell::Window> get_window(std::string_view label) override {
        return label == "main" ? main : nullptr;
    }
    std::shared_ptr<FramelessWindow> main;
};

TEST(Win32Window, ACloseIsCancelledShownAndAnnouncedUntilTheExitHasBegun) {
    test_win32::DesktopTurn turn;
    app::EXITING.store(false);
    ClosingApp app;
    app.main = make_main();
    ASSERT_TRUE(app.main);
    std::vector<WindowEvent::Kind> kinds;
    std::weak_ptr<shell::Window> own = app.main;
    app.main->on_window_event([own, &app, &kinds](const WindowEvent& e) {
        kinds.push_back(e.kind);
        if (auto w = own.lock()) app::on_main_window_event(*w, app, e);
    });
    auto closes = [&] {
        int n = 0;
        for (const auto& e : app.events()) {
            EXPECT_EQ(e.name, "close-requested");
            EXPECT_EQ(e.payload, "null");
            ++n;
        }
        return n;
    };

    // The page's close button, Alt+F4 and the taskbar's close (the system's close command).
    ASSERT_TRUE(app.main->minimize());
    pump();
    kinds.clear();
    ASSERT_TRUE(app.main->close());
    pump();
    ASSERT_TRUE(app.main->alive());
    EXPECT_TRUE(app.main->is_visible());
    EXPECT_FALSE(app.main->is_minimized());
    EXPECT_GT(std::count(kinds.begin(), kinds.end(), WindowEvent::Kind::Focused), 0) << "brought to the front";
    EXPECT_EQ(closes(), 1);
    ASSERT_TRUE(app.main->hide());
    ::SendMessageW(app.main->hwnd(), WM_SYSCOMMAND, SC_CLOSE, 0);
    pump();
    ASSERT_TRUE(app.main->alive());
    EXPECT_TRUE(app.main->is_visible());
    EXPECT_EQ(closes(), 2);

    app::EXITING.store(true);
    const HWND hwnd = app.main->hwnd();
    ASSERT_TRUE(app.main->close());
    pump();
    EXPECT_FALSE(app.main->alive());
    EXPECT_FALSE(::IsWindow(hwnd));
    EXPECT_EQ(closes(), 2) << "no question once the exit has begun";
    EXPECT_EQ(kinds.back(), WindowEvent::Kind::Destroyed);
    EXPECT_EQ(std::count(kinds.begin(), kinds.end(), WindowEvent::Kind::CloseRequested), 3);
    EXPECT_EQ(failure_of(app.main->show()), "the window is gone");
    app::EXITING.store(false);
}

}  // namespace
}  // namespace lv::shell
