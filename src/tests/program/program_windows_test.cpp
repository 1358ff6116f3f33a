// lumenvault-vpn.exe itself under Wine, which has no WebView2 Runtime: it starts, makes its guard
// and window, cannot make the web view and stops as a shell that cannot start does, before set-up
// (no tray icon, no start line), leaving nothing behind. Started as Explorer starts it, with no
// standard error of its own, it shows the reason in a message box, and a second launch meanwhile
// hands over to it and ends; with a standard error of its own the reason goes there and nothing
// waits for the user.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/app_config.hpp"
#include "engine/src/sys/process.hpp"
#include "engine/src/sys/wide_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::app {
namespace {

const std::filesystem::path kProgram = std::filesystem::path(LV_BIN_DIR) / "lumenvault-vpn.exe";
constexpr std::string_view kFatal = "не удалось запустить приложение: ";
constexpr auto kBound = std::chrono::seconds(90);

std::filesystem::path data_dir() {
    PWSTR folder = nullptr;
    EXPECT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder)));
    std::filesystem::path base(folder ? folder : L".");
    if (folder) ::CoTaskMemFree(folder);
    return base / std::string(config::kIdentifier);
}

HWND guard_window() {
    const std::wstring id(config::kIdentifier.begin(), config::kIdentifier.end());
    return ::FindWindowW((id + L"-sic").c_str(), (id + L"-siw").c_str());
}

int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// The top-level windows of a process, with their class names.
struct TopWindow {
    HWND hwnd;
    std::wstring class_name;
    bool visible;
};
std::vector<TopWindow> windows_of(DWORD pid) {
    struct Look {
        DWORD pid;
        std::vector<TopWindow> found;
    } look{pid, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM p) -> BOOL {
            auto* l = reinterpret_cast<Look*>(p);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner != l->pid) return TRUE;
            wchar_t name[64] = {};
            ::GetClassNameW(hwnd, name, 64);
            l->found.push_back({hwnd, name, ::IsWindowVisible(hwnd) != FALSE});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&look));
    return look.found;
}

// The process's message box: the system's dialog class, with the program's title.
HWND message_box_of(DWORD pid) {
    for (const auto& w : windows_of(pid)) {
        wchar_t title[64] = {};
        ::GetWindowTextW(w.hwnd, title, 64);
        if (w.class_name == L"#32770" && std::wstring_view(title) == L"Lumenvault VPN") return w.hwnd;
    }
    return nullptr;
}

std::string message_box_text(HWND box) {
    // The box's text is its static control 0xFFFF.
    wchar_t text[4096] = {};
    ::GetDlgItemTextW(box, 0xFFFF, text, 4096);
    return sys::narrow_lossy(text);
}

// The program as Explorer or a shortcut starts it: no standard handles of its own at all.
class WithoutStandardHandles {
public:
    WithoutStandardHandles() {
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;  // and all three null
        std::wstring line = L"\"" + kProgram.wstring() + L"\"";
        started_ = ::CreateProcessW(kProgram.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                    nullptr, &si, &pi_) != FALSE;
    }
    ~WithoutStandardHandles() {
        if (!started_) return;
        if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi_.hProcess, 1);
        ::CloseHandle(pi_.hThread);
        ::CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    // The exit code once it has ended within the bound.
    std::optional<DWORD> wait() {
        if (::WaitForSingleObject(pi_.hProcess, DWORD(std::chrono::milliseconds(kBound).count())) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(pi_.hProcess, &code);
        return code;
    }
    bool running() const { return ::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT; }

private:
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// Its standard error goes to a file: Wine's own background programs, which the program's first
// window starts, would hold a pipe open long after the program has ended.
sys::Command program_command(const std::filesystem::path& err) {
    sys::Command c = sys::hidden_command(kProgram.string());
    HANDLE file = ::CreateFileW(err.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    c.stderr_stream = sys::Stdio::to_file(sys::FileHandle(reinterpret_cast<std::intptr_t>(file)));
    return c;
}

// What has come through the pipe so far, without waiting for its end (see above).
std::string available(sys::FileHandle& pipe) {
    HANDLE h = reinterpret_cast<HANDLE>(pipe.native());
    std::string out;
    DWORD ready = 0;
    while (::PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr) && ready > 0) {
        std::string chunk(ready, '\0');
        DWORD got = 0;
        if (!::ReadFile(h, chunk.data(), ready, &got, nullptr) || got == 0) break;
        out.append(chunk, 0, got);
    }
    return out;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram;
        ASSERT_EQ(guard_window(), nullptr) << "another copy of the program runs";
        std::error_code ignored;
        std::filesystem::remove(data_dir() / "app.log", ignored);
    }
    // Set-up never ran: no start line; and nothing of the program stays.
    void TearDown() override {
        const std::string log = test::read_text(data_dir() / "app.log");
        EXPECT_EQ(count(log, "--- запуск "), 0) << log;
        EXPECT_EQ(guard_window(), nullptr);
        EXPECT_EQ(test::processes_of(kProgram), 0);
    }
};

// The system's reason: the loader is beside the program, and Wine has no runtime, so the
// environment's creation finds none; after it, what to do about that.
void expect_reason(const std::string& text) {
    EXPECT_TRUE(text.starts_with(std::string(kFatal) + "the web view environment: ")) << text;
    const std::string explained =
        "(0x80070002)\n\nНе установлена среда выполнения WebView2 (WebView2 Runtime), без которой программа не может "
        "открыть своё окно. Установите её с сайта Microsoft и запустите программу снова.";
    EXPECT_NE(text.find(explained), std::string::npos) << text;
}

TEST_F(Program, WithoutAStandardErrorItShowsTheReasonInAMessageBoxAndNoTrayIconBeforeIt) {
    WithoutStandardHandles first;
    ASSERT_TRUE(first.started()) << ::GetLastError();
    HWND box = nullptr;
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!(box = message_box_of(first.pid())) && first.running() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(box, nullptr) << "no message box; the program " << (first.running() ? "still runs" : "has ended");

    const std::string text = message_box_text(box);
    expect_reason(text);
    // All the user sees is the box: no tray icon's window (set-up never ran), no window of the
    // program's own.
    for (const auto& w : windows_of(first.pid())) {
        EXPECT_NE(w.class_name, L"lv-shell-tray") << "the tray icon came before the failure";
        if (w.hwnd != box && ::GetAncestor(w.hwnd, GA_ROOTOWNER) != box) {
            EXPECT_FALSE(w.visible) << sys::narrow_lossy(w.class_name);
        }
    }
    EXPECT_EQ(count(test::read_text(data_dir() / "app.log"), "--- запуск "), 0);

    // A second launch meanwhile hands over to it and ends, showing nothing.
    ASSERT_NE(guard_window(), nullptr) << "the box's process holds the guard";
    test::TempDir out;
    auto second = sys::start_process(program_command(out.path() / "second.txt"));
    ASSERT_TRUE(second) << second.error();
    auto second_code = second->wait();
    ASSERT_TRUE(second_code) << second_code.error();
    EXPECT_EQ(*second_code, 0u);
    EXPECT_EQ(test::read_text(out.path() / "second.txt"), "");
    EXPECT_EQ(message_box_of(first.pid()), box) << "still the one box";

    EXPECT_TRUE(first.running()) << "the box waits for the user";
    ASSERT_TRUE(::PostMessageW(box, WM_COMMAND, IDOK, 0));
    auto code = first.wait();
    ASSERT_TRUE(code) << "the program did not end once the box was closed";
    EXPECT_EQ(*code, 101u);
}

TEST_F(Program, WithAStandardErrorOfItsOwnTheReasonGoesThereAndNothingWaitsForAClick) {
    test::TempDir out;
    struct Case {
        const char* name;
        bool pipe;
    } cases[] = {{"a pipe", true}, {"a file", false}};
    for (const auto& c : cases) {
        sys::Command command = program_command(out.path() / "err.txt");
        if (c.pipe) command.stderr_stream = sys::Stdio::pipe();
        auto run = sys::start_process(command);
        ASSERT_TRUE(run) << c.name << ": " << run.error();
        bool boxed = false;
        const auto until = std::chrono::steady_clock::now() + kBound;
        while (!run->has_exited() && std::chrono::steady_clock::now() < until) {
            boxed = boxed || message_box_of(run->pid()) != nullptr;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(run->has_exited()) << c.name << ": the program waits" << (boxed ? " on a message box" : "");
        EXPECT_FALSE(boxed) << c.name;
        auto code = run->wait();
        ASSERT_TRUE(code) << code.error();
        EXPECT_EQ(*code, 101u) << c.name;
        std::string err = c.pipe ? available(run->stderr_pipe()) : test::read_text(out.path() / "err.txt");
        EXPECT_NE(err.find("\r\n"), std::string::npos) << c.name << ": the C runtime's text stream ends lines so";
        std::erase(err, '\r');
        expect_reason(err);
        EXPECT_TRUE(err.ends_with("снова.\n")) << c.name << ": the text and a line feed, once: " << err;
    }
}

}  // namespace
}  // namespace lv::app
