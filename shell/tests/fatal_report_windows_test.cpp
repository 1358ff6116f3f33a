// The text that stops the program under Wine: a message box where the process has no standard error
// of its own (none at all, or the NUL device), the stream itself otherwise. Wine's box does not take
// the topmost place the program asks for, so that is not looked at here.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "engine/src/sys/wide_text.hpp"
#include "shell/fatal_report.hpp"

#include <windows.h>

namespace lv::shell {
namespace {

using namespace std::chrono_literals;

constexpr auto kBound = 30s;
const std::string kText = "ошибка настройки приложения: tray icon: window: error 5";

// This process's standard error handle, replaced for one case.
class StandardError {
public:
    explicit StandardError(HANDLE h) : before_(::GetStdHandle(STD_ERROR_HANDLE)) { ::SetStdHandle(STD_ERROR_HANDLE, h); }
    ~StandardError() { ::SetStdHandle(STD_ERROR_HANDLE, before_); }
    StandardError(const StandardError&) = delete;
    StandardError& operator=(const StandardError&) = delete;

private:
    HANDLE before_;
};

// The message box of this process: the system's dialog class with the program's title.
HWND own_box() {
    struct Look {
        HWND found = nullptr;
    } look;
    ::EnumWindows(
        [](HWND hwnd, LPARAM p) -> BOOL {
            DWORD pid = 0;
            ::GetWindowThreadProcessId(hwnd, &pid);
            wchar_t name[64] = {}, title[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            ::GetWindowTextW(hwnd, title, 64);
            if (pid != ::GetCurrentProcessId() || std::wstring_view(name) != L"#32770" ||
                std::wstring_view(title) != L"Lumenvault VPN")
                return TRUE;
            reinterpret_cast<Look*>(p)->found = hwnd;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&look));
    return look.found;
}

// Reports the text on a thread of its own; the box, if one comes, is what the test looks at.
struct Report {
    std::future<void> done = std::async(std::launch::async, [] { report_fatal(kText); });
    bool ended_within(std::chrono::milliseconds bound) { return done.wait_for(bound) == std::future_status::ready; }
};

HWND wait_for_box(Report& report) {
    const auto until = std::chrono::steady_clock::now() + kBound;
    HWND box = nullptr;
    while (!(box = own_box()) && !report.ended_within(10ms) && std::chrono::steady_clock::now() < until) {
    }
    return box;
}

HANDLE null_device() {
    return ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(Win32FatalReport, WithoutAStandardErrorOfItsOwnTheTextIsAMessageBoxInFront) {
    const HANDLE nul = null_device();
    ASSERT_NE(nul, INVALID_HANDLE_VALUE);
    struct Case {
        const char* what;
        HANDLE err;
    } cases[] = {{"no standard error", nullptr}, {"the NUL device", nul}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandardError err(c.err);
        Report report;
        const HWND box = wait_for_box(report);
        ASSERT_NE(box, nullptr) << "no message box";
        wchar_t text[512] = {};
        ::GetDlgItemTextW(box, 0xFFFF, text, 512);  // the box's text is its static control 0xFFFF
        EXPECT_EQ(sys::narrow_lossy(text), kText);
        EXPECT_FALSE(report.ended_within(0ms)) << "the box waits for the user";
        ASSERT_TRUE(::PostMessageW(box, WM_COMMAND, IDOK, 0));
        EXPECT_TRUE(report.ended_within(kBound));
    }
    ::CloseHandle(nul);
}

TEST(Win32FatalReport, WithAFileOrAPipeAsStandardErrorNoBoxWaits) {
    wchar_t folder[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"lv-fatal-report-test.txt";
    const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    HANDLE read = nullptr, write = nullptr;
    ASSERT_TRUE(::CreatePipe(&read, &write, nullptr, 0));
    struct Case {
        const char* what;
        HANDLE err;
    } cases[] = {{"a file", file}, {"a pipe", write}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StandardError err(c.err);
        Report report;
        const bool ended = report.ended_within(kBound);
        if (HWND box = own_box()) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(ended) << "it waited on a message box";
        report.done.wait();
    }
    ::CloseHandle(read);
    ::CloseHandle(write);
    ::CloseHandle(file);
}

}  // namespace
}  // namespace lv::shell
