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

// Many calls with answers of megabytes, several at a time, answered from other threads, while the
// page keeps the window drawing. Each answer is checked whole at its ends and its length.
constexpr const char* kManyLargeAnswersPage = R"JS(
(async () => {
  const box = document.createElement('div');
  box.style.cssText = 'width:300px;height:300px;background:linear-gradient(45deg,#c09347,#102030);will-change:transform';
  document.body.appendChild(box);
  let frames = 0, spin = true;
  const draw = () => {
    frames++;
    box.style.transform = 'rotate(' + (frames * 7 % 360) + 'deg) scale(' + (1 + (frames % 10) / 20) + ')';
    box.textContent = 'frame ' + frames;
    if (spin) requestAnimationFrame(draw);
  };
  requestAnimationFrame(draw);
  const bad = [];
  for (let round = 0; round < 6; round++) {
    const sizes = [6000000, 16, 3000000, 9000000, 1000, 5000000];
    const got = await Promise.all(sizes.map((size, i) =>
      shell.invoke('big', { size, fill: i }).then((v) => v, (e) => 'failed: ' + e)));
    got.forEach((v, i) => {
      const want = String.fromCharCode(97 + i);
      if (typeof v !== 'string' || v.length !== sizes[i] || v[0] !== want || v[v.length - 1] !== want) bad.push([round, i, String(v).slice(0, 40)]);
    });
  }
  spin = false;
  await shell.invoke('report', { bad, drew: frames > 0 });
})();
)JS";

TEST(PageCalls, ManyLargeAnswersWhileTheWindowDrawsKeepTheProgramAlive) {
    test::VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "no virtual display";
    int code = test::run_live_shell(kManyLargeAnswersPage, [](Builder& b) {
        b.invoke_handler([](App& app, Invocation& call) {
            if (call.command == "big") {
                auto reply = call.reply;
                size_t size = call.args.value("size", size_t(0));
                char fill = char('a' + call.args.value("fill", 0));
                std::thread([reply, size, fill] {
                    std::string text(size + 2, fill);
                    text.front() = text.back() = '"';
                    reply->resolve(std::move(text));
                }).detach();
                return true;
            }
            if (call.command == "report") {
                bool ok = call.args["bad"].empty() && call.args["drew"] == true;
                if (!ok) std::fprintf(stderr, "page got %s\n", call.args.dump().c_str());
                app.exit(ok ? 0 : 1);
                return true;
            }
            return false;
        });
    }, 200);
    EXPECT_EQ(code, 0) << "-1: the shell crashed or hung";
}

// Arguments nested far deeper than any call needs, to a back-end command and to a built-in call,
// and the program answering after them; nesting within the bound still reaches the command.
constexpr const char* kDeepArgumentsPage = R"JS(
(async () => {
  const nest = (depth) => { let v = 0; for (let i = 0; i < depth; i++) v = [v]; return v; };
  const settle = (p) => p.then((v) => ({ v }), (e) => ({ e }));
  const deep = nest(20000);
  const got = {
    invoke: await settle(shell.invoke('depth', { value: deep })),
    emit: await settle(shell.emit('deep', deep)),
    fits: await settle(shell.invoke('depth', { value: nest(100) })),
    after: await settle(shell.invoke('depth', { value: 1 })),
    notJson: await settle(shell.invoke('not_json')),
  };
  await shell.invoke('report', got);
})();
)JS";

TEST(PageCalls, ArgumentsNestedTooDeeplyAreRefusedAndTheProgramLivesOn) {
    test::VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "no virtual display";
    int code = test::run_live_shell(kDeepArgumentsPage, [](Builder& b) {
        b.invoke_handler([](App& app, Invocation& call) {
            if (call.command == "depth") {
                int depth = 0;
                for (const nlohmann::json* v = &call.args["value"]; v->is_array(); v = &v->front()) ++depth;
                call.reply->resolve(std::to_string(depth));
                return true;
            }
            if (call.command == "not_json") {
                call.reply->resolve("{\"a\":1,}");
                return true;
            }
            if (call.command == "report") {
                const nlohmann::json refused = {{"e", "malformed call"}};
                bool ok = call.args["invoke"] == refused && call.args["emit"] == refused &&
                          call.args["fits"] == nlohmann::json{{"v", 100}} && call.args["after"] == nlohmann::json{{"v", 0}} &&
                          call.args["notJson"] == nlohmann::json{{"e", "the answer is not JSON"}};
                if (!ok) std::fprintf(stderr, "page got %s\n", call.args.dump().c_str());
                app.exit(ok ? 0 : 1);
                return true;
            }
            return false;
        });
    });
    EXPECT_EQ(code, 0) << "-1: the shell crashed or hung";
}

// A sandboxed frame of another origin (opaque) inside the page, showing the page's own files, tries
// the channel itself: without the page script's key, and with the old message form. Nothing it
// posts may run; the page's own calls go on.
constexpr const char* kForeignFramePage = R"JS(
(async () => {
  if (window.top !== window) {
    const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.lvShell;
    const call = JSON.stringify({ kind: 'invoke', name: 'mark', args: {} });
    const emit = JSON.stringify({ kind: 'builtin', name: 'event.emit', args: { event: 'marked', payload: 1 } });
    const tries = [call, '0'.repeat(32) + ' f.1 ' + call, ' f.2 ' + call, 'f.3 ' + call, '0'.repeat(32) + ' f.4 ' + emit];
    const answers = [];
    if (channel) for (const t of tries) answers.push(typeof channel.postMessage(t));
    parent.postMessage({ origin: String(window.origin), shell: typeof window.shell, channel: !!channel, answers }, '*');
    return;
  }
  const heard = [];
  await shell.listen('marked', () => heard.push('marked'));
  const seen = new Promise((resolve) => addEventListener('message', (e) => resolve(e.data)));
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  frame.src = 'index.html?frame';
  document.body.appendChild(frame);
  const frameSaw = await seen;
  const pong = await shell.invoke('ping');
  await shell.invoke('report', { frameSaw, pong, heard });
})();
)JS";

TEST(PageCalls, AFrameOfAnotherOriginCannotCallTheShell) {
    test::VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "no virtual display";
    static std::atomic<bool> marked{false};
    int code = test::run_live_shell(kForeignFramePage, [](Builder& b) {
        b.invoke_handler([](App& app, Invocation& call) {
            if (call.command == "mark") {
                marked = true;
                call.reply->resolve("true");
                return true;
            }
            if (call.command == "ping") {
                call.reply->resolve("\"pong\"");
                return true;
            }
            if (call.command == "report") {
                const auto& saw = call.args["frameSaw"];
                // The frame is the attacker: it sees the channel (every frame does) but not the interface.
                bool ok = saw["origin"] == "null" && saw["shell"] == "undefined" && saw["channel"] == true &&
                          saw["answers"].size() == 5 && call.args["pong"] == "pong" && call.args["heard"].empty() &&
                          !marked;
                if (!ok) std::fprintf(stderr, "page got %s, marked %d\n", call.args.dump().c_str(), int(marked.load()));
                app.exit(ok ? 0 : 1);
                return true;
            }
            return false;
        });
    }, 120, [](config::AppConfig& c) {
        // The shipped policy keeps the page's scripts out of an opaque frame; script run there by
        // other means (a driver, say) is what this stands for.
        for (auto& d : c.csp)
            if (d.name == "script-src") d.sources.emplace_back("lvapp:");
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
