#pragma once
// What the tests of the Win32 front end share: this thread's messages, the shipped window
// configuration, and an icon's pixels.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "config/app_config.hpp"
#include "shell/api.hpp"

#include <windows.h>

namespace lv::shell::test_win32 {

// Runs the messages waiting for this thread's windows.
inline void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

inline config::WindowConfig main_config() {
    auto c = config::build_config();
    EXPECT_TRUE(c) << (c ? "" : c.error());
    EXPECT_EQ(c->windows.size(), 1u);
    return c->windows.at(0);
}

// The foreground window and the pointer are the whole desktop's: the tests that use them take turns,
// across the test programs running side by side.
class DesktopTurn {
public:
    DesktopTurn() : mutex_(::CreateMutexW(nullptr, FALSE, L"Local\\lv-test-desktop-turn")) {
        const DWORD r = mutex_ ? ::WaitForSingleObject(mutex_, 120000) : WAIT_FAILED;
        held_ = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
        EXPECT_TRUE(held_) << "the desktop's turn";
    }
    ~DesktopTurn() {
        if (held_) ::ReleaseMutex(mutex_);
        if (mutex_) ::CloseHandle(mutex_);
    }
    DesktopTurn(const DesktopTurn&) = delete;
    DesktopTurn& operator=(const DesktopTurn&) = delete;

private:
    HANDLE mutex_;
    bool held_ = false;
};

// How often the window came to the front. The foreground is the whole desktop's, and tests running
// beside this one take it too at any moment: the window's own event is what a test can hold on to.
inline std::shared_ptr<int> count_focus(Window& w) {
    auto n = std::make_shared<int>(0);
    w.on_window_event([n](const WindowEvent& e) {
        if (e.kind == WindowEvent::Kind::Focused) ++*n;
    });
    return n;
}

// The icon's colour pixels, top row first, 4 bytes each in RGBA order.
inline std::vector<std::uint8_t> icon_rgba(HICON icon) {
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon, &info)) return {};
    BITMAP bm{};
    ::GetObjectW(info.hbmColor, sizeof bm, &bm);
    std::vector<std::uint8_t> pixels(std::size_t(bm.bmWidth) * std::size_t(bm.bmHeight) * 4);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    HDC dc = ::GetDC(nullptr);
    ::GetDIBits(dc, info.hbmColor, 0, UINT(bm.bmHeight), pixels.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
    return pixels;
}

}  // namespace lv::shell::test_win32
