// What stops the shell's start before it opens the display.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "shell/desktop.hpp"
#include "shell/instance_guard.hpp"
#include "tests/support/scoped_env.hpp"
#include "tests/support/stranger.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::shell {
namespace {

// The shell runs once a process: each start runs in a child of the test.
template <class F>
int in_child(F body) {
    // The child runs the body and leaves through _exit with its result, so it never returns into
    // the test framework or runs the parent's exit handlers; the parent waits for that one child.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that did not exit normally, such as one killed by a signal, counts as -1, which no
    // test expects, so a crash fails the test.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ShellStart, AComponentThatRefusesItsSectionStopsTheStartBeforeTheDisplay) {
    lv::test::TempDir runtime;
    lv::test::ScopedEnv env;
    // A fresh runtime folder keeps the single-instance files away from any other run, and with no
    // display variable set, a start that passes all its checks ends with "cannot open the
    // display".
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    // The component's own reason comes back prefixed with "component `updater`: ". For example, an
    // empty plugins object gives a null section, so the error is "component `updater`: no
    // section", while {"updater": 5} gives "component `updater`: not an object".
    struct Case {
        nlohmann::json plugins;
        const char* error;
    } cases[] = {
        {nlohmann::json::object(), "component `updater`: no section"},
        {{{"updater", 5}}, "component `updater`: not an object"},
        {{{"updater", nlohmann::json::object()}}, "cannot open the display"},  // accepted: the start goes on
    };
    for (const auto& c : cases) {
        int code = in_child([&] {
            auto config = config::build_config();
            // The section that reaches the `updater` component comes from this object's `updater`
            // member, and it is null when that member is absent, as the first case shows.
            config->plugins = c.plugins;
            Builder b;
            b.single_instance([](App&, std::vector<std::string>, std::string) {})
                .component("updater",
                           [](const nlohmann::json& section, ManagedState&) -> std::expected<void, std::string> {
                               // Null is checked first because null is also not an object; in the
                               // other order the first case would read "not an object".
                               if (section.is_null()) return std::unexpected(std::string("no section"));
                               if (!section.is_object()) return std::unexpected(std::string("not an object"));
                               return {};
                           })
                .setup([](App&) -> std::expected<void, std::string> { return {}; });
            char arg0[] = "prog";
            char* argv[] = {arg0, nullptr};
            auto r = b.run(std::move(*config), 1, argv);
            // The child exits with 0 only when run failed with exactly this case's error, so a
            // success or any other error gives 1.
            return !r && r.error() == c.error ? 0 : 1;
        });
        // The streamed error names the failing case.
        EXPECT_EQ(code, 0) << c.error;
    }
}

TEST(ShellStart, ASecondLaunchEndsWithZeroBeforeAnythingElse) {
    lv::test::TempDir runtime;
    lv::test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    env.unset("DISPLAY");
    std::mutex mutex;
    std::condition_variable changed;
    bool handed_over = false;
    // The test process itself holds the instance. The hand-over callback sets the flag under the
    // mutex and wakes the waiter below.
    auto first = InstanceGuard::acquire(runtime.path(), "net.lumenvault.vpn-sic", {}, [&](Handover) {
        std::lock_guard hold(mutex);
        handed_over = true;
        changed.notify_all();
    });
    // Both must hold: acquire returned no error, and the value it holds is true.
    ASSERT_TRUE(first && *first);
    bool component_ran = false;
    // The child meets the lock held by the parent and must end the process with 0 inside run,
    // before any component runs.
    int code = in_child([&] {
        Builder b;
        b.single_instance([](App&, std::vector<std::string>, std::string) {})
            .component("updater", [&](const nlohmann::json&, ManagedState&) -> std::expected<void, std::string> {
                component_ran = true;
                // If the component ever ran, this error would make run return, so the child would
                // exit with 7 and the code check would catch it.
                return std::unexpected(std::string("must not run"));
            });
        char arg0[] = "prog";
        char* argv[] = {arg0, nullptr};
        (void)b.run(*config::build_config(), 1, argv);
        return 7;  // the shell returned: wrong
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(component_ran);
    std::unique_lock hold(mutex);
    // The predicate covers a hand-over that arrived before the wait began, as well as spurious
    // wakeups; the wait gives up after 20 seconds.
    EXPECT_TRUE(changed.wait_for(hold, std::chrono::seconds(20), [&] { return handed_over; }))
        << "the running instance got the hand-over";
}

// A runtime folder open to all, where another user (nobody; the tests run as root) has made a
// folder at the guard's lock and listens at its socket: the start goes on to the display, and that
// user hears nothing of it.
TEST(ShellStart, ARuntimeFolderOpenToOthersNeitherStopsTheStartNorHearsOfIt) {
    lv::test::TempDir runtime, tmp;
    // Mode 1777, the same as a shared temporary folder: every user may create entries, and the
    // sticky bit keeps them from removing each other's.
    std::filesystem::permissions(runtime.path(), std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
    lv::test::Stranger nobody([&](lv::test::Stranger& self) {
        std::error_code ec;
        // A folder stands where the lock would be. The error code is kept so that a failure
        // reports "not ready" instead of throwing.
        std::filesystem::create_directory(runtime / "net.lumenvault.vpn-sic.lock", ec);
        // The socket is non-blocking, so the later accept returns at once with EAGAIN when no
        // connection is queued instead of hanging.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (runtime / "net.lumenvault.vpn-sic.sock").c_str());
        // bind and listen run only if the folder was made, so any failed step reports "not ready".
        const bool ready = !ec && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0;
        self.say(ready ? "ready" : "not ready");
        // This waits for the parent's prompt; if nothing is heard, the stranger ends without a
        // report.
        if (!self.hear()) return;
        // EAGAIN on a non-blocking accept means no connection is waiting, so the launch never
        // reached the planted socket.
        self.say(::accept(fd, nullptr, nullptr) < 0 && errno == EAGAIN ? "nobody came" : "a launch came");
    });
    ASSERT_EQ(nobody.hear(), "ready");
    lv::test::ScopedEnv env;
    env.set("XDG_RUNTIME_DIR", runtime.path().string());
    env.set("TMPDIR", tmp.path().string());
    env.unset("DISPLAY");
    env.unset("WAYLAND_DISPLAY");
    int code = in_child([&] {
        Builder b;
        b.single_instance([](App&, std::vector<std::string>, std::string) {});
        char arg0[] = "prog";
        // A launch argument of the kind a second launch passes on, so a hand-over to the planted
        // socket would carry it.
        char arg1[] = "lumenvault://guest/secret";
        char* argv[] = {arg0, arg1, nullptr};
        auto r = b.run(*config::build_config(), 2, argv);
        if (!r) std::fprintf(stderr, "the start ended: %s\n", r.error().c_str());
        // Reaching the display error shows the start was neither stopped by the planted lock nor
        // ended by a hand-over.
        return !r && r.error() == "cannot open the display" ? 0 : 1;
    });
    EXPECT_EQ(code, 0) << "the start did not reach the display";
    nobody.say("anyone?");
    // The stranger checks its socket's queue only after the child has ended.
    EXPECT_EQ(nobody.hear(), "nobody came");
}

}  // namespace
}  // namespace lv::shell
