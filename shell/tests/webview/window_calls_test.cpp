// The built-in window calls that change the window, through the real web view, with a grant that
// opens them; and the calls no grant opens.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "shell/gtk/page_channel.hpp"
#include "shell/gtk/shell_state.hpp"
#include "shell/tests/webview/live_shell.hpp"

namespace lv::shell {
namespace {

// The page script drives the interface and reports every outcome in one call. Each size change
// waits for the matching resize event instead of a delay. The second setSize asks for 100×100 but
// waits for a width of 400, and the report expects 400×640, so a too-small size is raised rather
// than refused. For bad arguments only the error texts are kept. `raw` sends calls that no member
// of the interface makes.
constexpr const char* kWindowCallsPage = R"JS(
(async () => {
  const settle = (p) => p.then((v) => ({ v }), (e) => ({ e }));
  const resized = (width) => new Promise((resolve) => {
    if (window.innerWidth === width) return resolve();
    const on = () => { if (window.innerWidth === width) { removeEventListener('resize', on); resolve(); } };
    addEventListener('resize', on);
  });
  const raw = (name, args) => shell.invoke('raw', { call: JSON.stringify({ kind: 'builtin', name, args }) });
  const got = {};
  got.set = await settle(shell.window.setSize(520, 760));
  await resized(520);
  got.size = await shell.window.outerSize();
  got.small = await settle(shell.window.setSize(100, 100));
  await resized(400);
  got.clamped = await shell.window.outerSize();
  got.bad = [];
  for (const args of [['a', 700], [500.5, 700], [0, 700], [500], [500, 40000]])
    got.bad.push((await settle(shell.window.setSize(...args))).e);
  got.badPosition = (await settle(shell.window.setPosition(1e6, 0))).e;
  got.move = await settle(shell.window.setPosition(40, 60));
  got.moved = await shell.invoke('position_becomes', { x: 40, y: 60 });
  got.unlisten = [await raw('event.unlisten', { event: 'tray' }), await raw('event.unlisten', { event: 'a b' })];
  got.update = (await settle(shell.updater.check())).e;
  got.create = (await raw('window.create', {})).error;
  await shell.invoke('report', got);
})();
)JS";

// Walks every toplevel GTK knows and keeps the last one of type GTK_WINDOW_TOPLEVEL, or nullptr if
// there is none. g_list_free frees only the list nodes, not the windows. The test treats the
// result as the shell's main window.
GtkWindow* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (gtk_window_get_window_type(GTK_WINDOW(l->data)) == GTK_WINDOW_TOPLEVEL) found = GTK_WINDOW(l->data);
    g_list_free(all);
    return found;
}

// True only when GTK reports the window's position as exactly (x, y).
bool at(GtkWindow* w, int x, int y) {
    int cx = -1, cy = -1;
    gtk_window_get_position(w, &cx, &cy);
    return cx == x && cy == y;
}

// Answers the outer call with the inner call's outcome as the channel frames it.
class FramedReply : public Reply {
public:
    // Both paths resolve the outer reply, so the page's invoke('raw') always fulfils, and the page
    // reads success or failure from the object. A success text goes into "value" as it is, so it
    // must already be JSON text: resolve("null") gives {"ok":true,"value":null}, as the first
    // unlisten answer is expected to be. A failure goes through nlohmann::json, so its text is
    // escaped as a JSON string.
    explicit FramedReply(std::shared_ptr<Reply> outer) : outer_(std::move(outer)) {}
    void resolve(std::string json_text) override { outer_->resolve("{\"ok\":true,\"value\":" + json_text + "}"); }
    void reject(std::string failure) override { outer_->resolve(nlohmann::json{{"ok", false}, {"error", failure}}.dump()); }

private:
    std::shared_ptr<Reply> outer_;
};

// Data for a configure-event handler: the reply to answer and the position that answers it. The
// reply is reset after its one answer.
struct PositionWait {
    std::shared_ptr<Reply> reply;
    int x, y;
};

TEST(WindowCalls, SizeAndPositionMoveTheRealWindowAndNoGrantOpensTheUpdater) {
    test::VirtualDisplay display;
    ASSERT_TRUE(display.ok()) << "no virtual display";
    auto prepare = [](Builder& b) {
        b.invoke_handler([](App& app, Invocation& call) {
            if (call.command == "position_becomes") {
                // Answered once the window stands there: its configure event, not a delay.
                auto* wait = new PositionWait{call.reply, call.args["x"], call.args["y"]};
                GtkWindow* w = main_window();
                // If the window already stands at (x, y), no configure event may follow, so the
                // call is answered now. The wait is freed here because no handler will own it.
                if (at(w, wait->x, wait->y)) {
                    call.reply->resolve("true");
                    delete wait;
                    return true;
                }
                // The handler stays connected after it answers. Resetting the reply keeps later
                // configure events from answering twice. The destroy notify deletes the wait only
                // when the handler is disconnected. Returning FALSE lets other handlers of the
                // event run.
                g_signal_connect_data(
                    w, "configure-event",
                    G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer d) -> gboolean {
                        auto* wt = static_cast<PositionWait*>(d);
                        if (wt->reply && at(GTK_WINDOW(widget), wt->x, wt->y)) {
                            wt->reply->resolve("true");
                            wt->reply.reset();
                        }
                        return FALSE;
                    }),
                    wait, [](gpointer d, GClosure*) { delete static_cast<PositionWait*>(d); }, G_CONNECT_AFTER);
                return true;
            }
            // The window is taken as a ShellWindow. take_page_call gets the raw JSON text as the
            // channel would receive it, with FramedReply in place of the page's own reply.
            if (call.command == "raw") {
                // A call no member of the interface makes, straight to the channel's dispatch; the
                // page sees its answer framed as the channel frames it.
                take_page_call(*std::dynamic_pointer_cast<ShellWindow>(app.get_window("main")), call.args["call"].get<std::string>(),
                               std::make_shared<FramedReply>(call.reply));
                return true;
            }
            if (call.command == "report") {
                const auto& g = call.args;
                const std::string size_reason = "a whole number of pixels from 1 to 32767 is required";
                // In page order: 'a', 500.5 and 0 fail on width; [500], which has no height, and
                // 40000, which is above 32767, fail on height.
                const auto want_bad = nlohmann::json::array({
                    "invalid args `width` for command `window.set_size`: " + size_reason,
                    "invalid args `width` for command `window.set_size`: " + size_reason,
                    "invalid args `width` for command `window.set_size`: " + size_reason,
                    "invalid args `height` for command `window.set_size`: " + size_reason,
                    "invalid args `height` for command `window.set_size`: " + size_reason,
                });
                // A clamped setSize still resolves with null like any other success. The position
                // bound is -32768 to 32767, so 1e6 is refused on x.
                bool ok = g["set"] == nlohmann::json{{"v", nullptr}} &&
                          g["size"] == nlohmann::json{{"width", 520}, {"height", 760}} &&
                          g["small"] == nlohmann::json{{"v", nullptr}} &&
                          g["clamped"] == nlohmann::json{{"width", 400}, {"height", 640}} && g["bad"] == want_bad &&
                          g["badPosition"] ==
                              "invalid args `x` for command `window.set_position`: a whole number of pixels from "
                              "-32768 to 32767 is required" &&
                          g["move"] == nlohmann::json{{"v", nullptr}} && g["moved"] == true &&
                          g["unlisten"] == nlohmann::json::array({{{"ok", true}, {"value", nullptr}},
                                                                  {{"ok", false}, {"error", "invalid event name: a b"}}}) &&
                          g["update"] == "updater.check not allowed: no grant opens it" &&
                          g["create"] == "command window.create not found";
                if (!ok) std::fprintf(stderr, "page got %s\n", g.dump().c_str());
                // The view's ground is the page's own (#0a0e17), as on Windows.
                GdkRGBA ground{};
                webkit_web_view_get_background_color(std::dynamic_pointer_cast<ShellWindow>(app.get_window("main"))->view(),
                                                     &ground);
                // Each channel is scaled from 0..1 to 0..255 and rounded to the nearest integer.
                // For example, a red of 10/255 ≈ 0.0392 gives 0.0392×255+0.5 = 10.5, which
                // truncates to 10 (0x0a). Alpha is compared exactly with 1.0, so the view must be
                // fully opaque.
                const int rgb[] = {int(ground.red * 255 + 0.5), int(ground.green * 255 + 0.5), int(ground.blue * 255 + 0.5)};
                if (rgb[0] != 0x0a || rgb[1] != 0x0e || rgb[2] != 0x17 || ground.alpha != 1.0) {
                    std::fprintf(stderr, "the view's ground is %02x%02x%02x\n", rgb[0], rgb[1], rgb[2]);
                    ok = false;
                }
                app.exit(ok ? 0 : 1);
                return true;
            }
            return false;
        });
    };
    // The grant lists updater:check, yet the report expects updater.check to be refused because no
    // grant opens it. So that entry alone does not open the updater. The size and position entries
    // do open their calls.
    int code = test::run_live_shell(kWindowCallsPage, prepare, 120, [](config::AppConfig& c) {
        for (auto p : {"window:set-size", "window:set-position", "updater:check"}) c.grant.permissions.emplace_back(p);
    });
    EXPECT_EQ(code, 0) << "-1: the shell crashed or hung";
}

}  // namespace
}  // namespace lv::shell
