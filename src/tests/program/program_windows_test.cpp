// lumenvault-vpn.exe itself under Wine, which has no WebView2 Runtime: it starts, makes its guard
// and window, cannot make the web view's environment and stops as a shell that cannot start does,
// with the system's reason in the log, leaving nothing behind; a second launch meanwhile hands over
// to it and ends.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/app_config.hpp"
#include "engine/src/sys/process.hpp"
#include "tests/support/files.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::app {
namespace {

const std::filesystem::path kProgram = std::filesystem::path(LV_BIN_DIR) / "lumenvault-vpn.exe";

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

// Its output goes to a file: Wine's own background programs, which the program's first window or
// tray icon starts, would hold a pipe open long after the program has ended.
sys::Command program_command(const std::filesystem::path& err) {
    sys::Command c = sys::hidden_command(kProgram.string());
    HANDLE file = ::CreateFileW(err.wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    c.stderr_stream = sys::Stdio::to_file(sys::FileHandle(reinterpret_cast<std::intptr_t>(file)));
    return c;
}

TEST(Program, WithoutAWebViewRuntimeItStopsAsAShellThatCannotStartAndASecondLaunchHandsOver) {
    ASSERT_TRUE(std::filesystem::exists(kProgram)) << kProgram;
    ASSERT_EQ(guard_window(), nullptr) << "another copy of the program runs";
    std::error_code ignored;
    std::filesystem::remove(data_dir() / "app.log", ignored);

    test::TempDir out;
    auto first = sys::start_process(program_command(out.path() / "first.txt"));
    ASSERT_TRUE(first) << first.error();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (!guard_window() && !first->has_exited() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(guard_window(), nullptr) << "the first launch made no guard window";

    auto second = sys::start_process(program_command(out.path() / "second.txt"));
    ASSERT_TRUE(second) << second.error();
    auto second_code = second->wait();
    ASSERT_TRUE(second_code) << second_code.error();
    EXPECT_EQ(*second_code, 0u);
    EXPECT_EQ(test::read_text(out.path() / "second.txt"), "");

    auto code = first->wait();
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 101u);
    const std::string err = test::read_text(out.path() / "first.txt");
    EXPECT_TRUE(err.starts_with("не удалось запустить приложение: ")) << err;
    // The system's reason: the loader's, or the environment's when the loader is there.
    EXPECT_TRUE(err.find("WebView2Loader.dll: ") != std::string::npos ||
                err.find("the web view environment: ") != std::string::npos)
        << err;

    const std::string log = test::read_text(data_dir() / "app.log");
    EXPECT_EQ(count(log, "--- запуск "), 1) << log;  // the second launch wrote nothing
    EXPECT_NE(log.find(err.substr(0, err.find_first_of("\r\n"))), std::string::npos) << log;
    EXPECT_EQ(count(log, "--- выход ---"), 0) << log;

    // Nothing of it stays: no guard window, no process of the program.
    EXPECT_EQ(guard_window(), nullptr);
    EXPECT_EQ(test::processes_of(kProgram), 0);
}

}  // namespace
}  // namespace lv::app
