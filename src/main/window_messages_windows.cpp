/*
 * The Windows calls behind WindowMessages (finding a window, letting WM_COPYDATA through its
 * message filter, and sleeping), with one shared instance handed out by system_window_messages.
 */
#include <windows.h>

#include <thread>

#include "src/main/startup.hpp"

namespace lv::app {
namespace {

class Win32WindowMessages : public WindowMessages {
public:
    void* find_window(const std::u16string& class_name, const std::u16string& title) override {
        // Both char16_t and wchar_t are 16-bit on Windows, so the UTF-16 texts pass as wide
        // strings unchanged.
        return ::FindWindowW(reinterpret_cast<LPCWSTR>(class_name.c_str()), reinterpret_cast<LPCWSTR>(title.c_str()));
    }
    void allow_copydata(void* window) override {
        ::ChangeWindowMessageFilterEx(static_cast<HWND>(window), WM_COPYDATA, MSGFLT_ALLOW, nullptr);
    }
    void sleep(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

WindowMessages& system_window_messages() {
    static Win32WindowMessages calls;
    return calls;
}

}  // namespace lv::app
