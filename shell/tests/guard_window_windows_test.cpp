// The single-instance guard's window and its messages, with the system's own window calls (under
// Wine here): a second launch, a process of its own, finds the first's window by class and title
// and hands over its arguments and working folder; set-up's thread finds the same window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/src/sys/process.hpp"
#include "shell/instance_guard.hpp"
#include "src/main/startup.hpp"
#include "tests/support/temp_dir.hpp"

#include <windows.h>

namespace lv::shell {
namespace {

// Names of this test process's own, so parallel test programs never find each other's windows.
GuardWindowNames own_names(const char* which) {
    return guard_window_names("lv-test-" + std::to_string(::GetCurrentProcessId()) + "-" + which);
}

std::string text_of(const std::u16string& zero_terminated) {
    return std::string(zero_terminated.begin(), zero_terminated.end() - 1);  // ASCII names
}

// What the first instance's guard was handed, waited for with a bound.
class Received {
public:
    InstanceGuard::OnHandover callback() {
        return [this](Handover h) {
            std::lock_guard hold(mutex_);
            got_.push_back(std::move(h));
            changed_.notify_all();
        };
    }
    std::optional<Handover> wait_first() {
        std::unique_lock hold(mutex_);
        if (!changed_.wait_for(hold, std::chrono::seconds(20), [&] { return !got_.empty(); })) return std::nullopt;
        return got_.front();
    }
    std::size_t count() {
        std::lock_guard hold(mutex_);
        return got_.size();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Handover> got_;
};

// The second launch: its exit code (0 handed over, 3 became the first instance).
std::uint32_t launch_second(const GuardWindowNames& names, const std::vector<std::string>& args,
                            const std::filesystem::path& cwd) {
    sys::Command command = sys::hidden_command(std::string(LV_BUILD_DIR) + "/test-bin/lv_test_second_launch.exe");
    command.arg(text_of(names.class_name)).arg(text_of(names.title));
    for (const auto& a : args) command.arg(a);
    command.working_dir = cwd;
    auto child = sys::start_process(command);
    EXPECT_TRUE(child) << (child ? "" : child.error());
    if (!child) return 255;
    auto code = child->wait();
    return code ? *code : 255;
}

// A window of our own with the given class (registered here when it is not the guard's) and title.
class OtherWindow {
public:
    OtherWindow(const std::u16string& class_name, const std::u16string& title) {
        const auto* cls = reinterpret_cast<const wchar_t*>(class_name.c_str());
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ::DefWindowProcW;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = cls;
        ::RegisterClassExW(&wc);  // already there for the guard's own class
        window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, cls, reinterpret_cast<const wchar_t*>(title.c_str()), WS_POPUP,
                                    0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
        EXPECT_NE(window_, nullptr);
    }
    ~OtherWindow() {
        if (window_) ::DestroyWindow(window_);
    }
    HWND get() const { return window_; }

private:
    HWND window_ = nullptr;
};

// Set-up's window calls, the system's own, with each call recorded and no real pause between tries.
class RecordedCalls : public app::WindowMessages {
public:
    void* find_window(const std::u16string& c, const std::u16string& t) override {
        ++finds;
        return app::system_window_messages().find_window(c, t);
    }
    void allow_copydata(void* window) override {
        allowed.push_back(window);
        app::system_window_messages().allow_copydata(window);
    }
    void sleep(std::chrono::milliseconds) override { ++sleeps; }
    int finds = 0, sleeps = 0;
    std::vector<void*> allowed;
};

TEST(GuardWindow, ASecondLaunchHandsOverItsArgumentsAndFolderExactlyAndEnds) {
    const auto names = own_names("handover");
    Received received;
    auto first = InstanceGuard::acquire(names, {{"first"}, "C:\\"}, received.callback());
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(*first) << "no other instance runs: this one is the first";

    test::TempDir dir;
    const auto cwd = dir.path() / std::filesystem::path(u8"Рабочая папка");
    std::filesystem::create_directories(cwd);
    const std::vector<std::string> args = {"--flag", "Привет, мир", "a \"quoted\" word", "C:\\Путь с пробелом\\", "ёЁ«»—"};
    EXPECT_EQ(launch_second(names, args, cwd), 0u) << "the second launch ends with 0 once handed over";

    auto got = received.wait_first();
    ASSERT_TRUE(got);
    ASSERT_EQ(got->args.size(), args.size() + 3) << "its own path, the two names, then the arguments";
    EXPECT_TRUE(got->args[0].ends_with("lv_test_second_launch.exe")) << got->args[0];
    EXPECT_EQ(std::vector<std::string>(got->args.begin() + 3, got->args.end()), args);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(std::u8string(got->cwd.begin(), got->cwd.end())), cwd))
        << got->cwd;
    EXPECT_EQ(received.count(), 1u);
}

TEST(GuardWindow, AWindowOfAnotherClassOrTitleIsNotTaken) {
    const auto names = own_names("decoy");
    const auto other = own_names("other");
    // The guard's title under another class, and the guard's class under another title.
    OtherWindow same_title(other.class_name, names.title);
    OtherWindow same_class(names.class_name, other.title);

    RecordedCalls calls;
    app::allow_instance_messages(names.class_name, names.title, calls);
    EXPECT_EQ(calls.finds, app::kGuardWindowTries);
    EXPECT_EQ(calls.sleeps, app::kGuardWindowTries);
    EXPECT_TRUE(calls.allowed.empty()) << "set-up's thread opens no window but the guard's";

    test::TempDir dir;
    EXPECT_EQ(launch_second(names, {"x"}, dir.path()), 3u) << "the launch found no guard and became the first";
}

TEST(GuardWindow, AnInstanceThatDoesNotTakeTheHandoverIsAnErrorNotASilentEnd) {
    const auto names = own_names("hung");
    // The guard's two names on a window whose thread (this one) runs no messages: a hung instance.
    OtherWindow hung(names.class_name, names.title);
    test::TempDir dir;
    EXPECT_EQ(launch_second(names, {"x"}, dir.path()), 2u) << "neither handed over nor the first instance";
}

TEST(GuardWindow, SetUpFindsTheGuardsWindowAndOpensItToTheHandover) {
    const auto names = own_names("setup");
    Received received;
    auto first = InstanceGuard::acquire(names, {}, received.callback());
    ASSERT_TRUE(first && *first);
    const auto other = own_names("setup-other");
    OtherWindow decoy(other.class_name, names.title);

    RecordedCalls calls;
    app::allow_instance_messages(names.class_name, names.title, calls);
    EXPECT_EQ(calls.finds, 1);
    EXPECT_EQ(calls.sleeps, 0);
    ASSERT_EQ(calls.allowed.size(), 1u);
    EXPECT_EQ(calls.allowed[0], (*first)->window());
    // ChangeWindowMessageFilterEx has an effect only on Windows, between rights levels; Wine has no
    // such levels. What the test can see is that the window still takes a hand-over afterwards.
    test::TempDir dir;
    EXPECT_EQ(launch_second(names, {"after"}, dir.path()), 0u);
    auto got = received.wait_first();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args.back(), "after");
}

TEST(GuardWindow, DataOfAnotherKindOrBrokenIsRefusedAndTheGuardGoesOn) {
    const auto names = own_names("refuse");
    Received received;
    auto first = InstanceGuard::acquire(names, {}, received.callback());
    ASSERT_TRUE(first && *first);
    HWND window = static_cast<HWND>((*first)->window());

    struct Case {
        const char* what;
        ULONG_PTR tag;
        std::string data;
    };
    const Case cases[] = {
        {"another tag", kHandoverTag + 1, R"({"args":["a"],"cwd":"C:\\"})"},
        {"not JSON", kHandoverTag, "args=a"},
        {"args not a list of texts", kHandoverTag, R"({"args":[1],"cwd":"C:\\"})"},
        {"no folder", kHandoverTag, R"({"args":["a"]})"},
        {"empty", kHandoverTag, ""},
        {"too long", kHandoverTag, std::string(kMaxHandoverBytes + 1, ' ')},
    };
    for (const auto& c : cases) {
        COPYDATASTRUCT data{c.tag, static_cast<DWORD>(c.data.size()), const_cast<char*>(c.data.data())};
        EXPECT_EQ(::SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data)), FALSE) << c.what;
    }
    EXPECT_EQ(received.count(), 0u);

    EXPECT_TRUE(send_handover(window, {{"Программа.exe", "ещё"}, "C:\\Папка"}));
    auto got = received.wait_first();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->args, (std::vector<std::string>{"Программа.exe", "ещё"}));
    EXPECT_EQ(got->cwd, "C:\\Папка");
}

TEST(GuardWindow, ALaunchLetsTheProcessOfTheGuardsWindowTakeTheForeground) {
    const auto names = own_names("foreground");
    auto first = InstanceGuard::acquire(names, {}, {});
    ASSERT_TRUE(first && *first);
    // The window's own thread is the guard's, not this one: the process is what the system is told.
    EXPECT_EQ(allow_foreground_of((*first)->window()), ::GetCurrentProcessId());
    void* const window = (*first)->window();
    first->reset();
    EXPECT_EQ(allow_foreground_of(window), 0ul) << "no window, no process";
    EXPECT_EQ(allow_foreground_of(nullptr), 0ul);
}

TEST(GuardWindow, OnceTheGuardIsGoneALaterLaunchIsTheFirst) {
    const auto names = own_names("gone");
    {
        auto first = InstanceGuard::acquire(names, {}, {});
        ASSERT_TRUE(first && *first);
    }
    EXPECT_EQ(app::system_window_messages().find_window(names.class_name, names.title), nullptr);
    test::TempDir dir;
    EXPECT_EQ(launch_second(names, {}, dir.path()), 3u);
    auto again = InstanceGuard::acquire(names, {}, {});
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again);
}

}  // namespace
}  // namespace lv::shell
