// Page calls through the real web view: answers that come late, large and small, reach the page,
// and the program lives on after them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "shell/tests/webview/live_shell.hpp"

namespace lv::shell {
namespace {

// The page asks for answers of the given delay and size, all at once, then reports what it got.
constexpr const char* kLateAnswersPage = R"JS(
(async () => {
  const asks = [[15000, 40000000], [15000, 16], [35000, 30000000], [35000, 16], [3000, 16], [12000, 16]];
  const got = await Promise.all(asks.map(([ms, size]) =>
    shell.invoke('slow', { ms, size }).then((v) => v.length, (e) => 'failed: ' + e)));
  // One more call after the late ones: the program must still answer.
  const after = await shell.invoke('slow', { ms: 0, size: 16 }).then((v) => v.length, (e) => 'failed: ' + e);
  await shell.invoke('report', { got, after });
})();
)JS";

TEST(PageCalls, LateAnswersLargeAndSmallReachThePageAndTheProgramLivesOn) {
    test::VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "no virtual display";
    int code = test::run_live_shell(kLateAnswersPage, [](Builder& b) {
        b.invoke_handler([](App& app, Invocation& call) {
            if (call.command == "slow") {
                auto reply = call.reply;
                int ms = call.args.value("ms", 0);
                size_t size = call.args.value("size", size_t(0));
                // The answer is the event the page waits for; it comes from another thread, as a
                // task command's would.
                std::thread([reply, ms, size] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    std::string text(size + 2, 'x');
                    text.front() = text.back() = '"';
                    reply->resolve(text);
                }).detach();
                return true;
            }
            if (call.command == "report") {
                const auto want = nlohmann::json::array({40000000, 16, 30000000, 16, 16, 16});
                bool ok = call.args["got"] == want && call.args["after"] == 16;
                if (!ok) std::fprintf(stderr, "page got %s\n", call.args.dump().c_str());
                app.exit(ok ? 0 : 1);
                return true;
            }
            return false;
        });
    });
    EXPECT_EQ(code, 0) << "-1: the shell crashed or hung";
}

// The page starts a slow peer of the single-instance guard, then makes a call while it trickles.
constexpr const char* kWhileAPeerTricklesPage = R"JS(
(async () => {
  await shell.invoke('start_slow_peer');
  const pong = await shell.invoke('ping');
  await shell.invoke('report', { pong });
})();
)JS";

TEST(SingleInstance, ASlowPeerNeitherHoldsTheWindowNorHandsOver) {
    test::VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "no virtual display";
    static std::atomic<bool> reported{false}, handed_over{false};
    int code = test::run_live_shell(kWhileAPeerTricklesPage, [](Builder& b) {
        b.single_instance([](App&, std::vector<std::string>, std::string) { handed_over = true; });
        b.invoke_handler([](App& app, Invocation& call) {
            if (call.command == "start_slow_peer") {
                // A same-user peer that sends one byte every 0.9 s for 20 s. Were it read on the
                // window's thread, nothing would answer the page before it ends, and it ends the run.
                std::string path = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/net.lumenvault.vpn-sic.sock";
                int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                sockaddr_un addr{};
                addr.sun_family = AF_UNIX;
                std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
                if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
                std::thread([fd] {
                    for (int i = 0; i < 22 && !reported; ++i) {
                        (void)::send(fd, "[", 1, MSG_NOSIGNAL);
                        std::this_thread::sleep_for(std::chrono::milliseconds(900));
                    }
                    if (!reported) ::_exit(3);  // the page was not answered while the peer trickled
                }).detach();
                call.reply->resolve("null");
                return true;
            }
            if (call.command == "ping") {
                call.reply->resolve("\"pong\"");
                return true;
            }
            if (call.command == "report") {
                reported = true;
                app.exit(call.args["pong"] == "pong" && !handed_over ? 0 : 1);
                return true;
            }
            return false;
        });
    });
    EXPECT_EQ(code, 0) << "3: the slow peer held the window's thread; -1: crash or hang";
}

}  // namespace
}  // namespace lv::shell
