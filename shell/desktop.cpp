/*
 * Runs the shell on Linux with GTK and WebKitGTK. Builder::run fills one process-wide ShellState,
 * takes the single-instance guard, starts the components and opens GTK. It then registers the page
 * scheme that serves the packed files, creates one web-view window per configured window and runs
 * the GTK main loop. Each page call arrives on a script message channel: on_page_message parses
 * it, checks its origin and the grant, and routes it to run_builtin or the back end's invoke
 * handler, answering through a PageReply. GTK work from other threads goes through post_main, and
 * end_process runs the clean-up once before leaving with _exit.
 */
#include "shell/desktop.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <glib-unix.h>
#include <webkit2/webkit2.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <thread>

#include "shell/assets.hpp"
#include "shell/events.hpp"
#include "shell/grant.hpp"
#include "shell/instance_guard.hpp"
#include "shell/page_script.hpp"
#include "shell/secrets.hpp"
#include "shell/tray_indicator.hpp"

namespace lv::shell {
namespace {

// The page's origin is fixed for good: the page's local storage belongs to it.
constexpr const char* kScheme = "lvapp";
// Every origin check compares against this prefix: on_page_origin, the navigation policy, the
// scheme handler and the user script's allow list. A view counts as the page only while its URI
// starts with it.
constexpr std::string_view kOriginPrefix = "lvapp://localhost/";
// This name must match the detail written out literally in create_window's
// "script-message-with-reply-received::lvShell" signal, so the two change together.
constexpr const char* kMessageChannel = "lvShell";
// Width in pixels of the band along each edge of the view where a left press starts a resize
// instead of reaching the page.
constexpr int kResizeBorder = 6;
constexpr GdkRGBA kDarkGround = {0.063, 0.078, 0.110, 1.0};

// The job moves to the heap and runs once from the default main context. The destroy notify
// deletes it whether or not it ran. Callers on any thread use this to reach GTK, which is touched
// only from the main loop.
void post_main(std::function<void()> job) {
    auto* p = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer d) -> gboolean {
            (*static_cast<std::function<void()>*>(d))();
            // One run per post: the idle source removes itself after the job.
            return G_SOURCE_REMOVE;
        },
        p, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
}

// A view with no URI yet, before its first load, does not count as the page.
bool on_page_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(kOriginPrefix);
}

// The script context answers are written in. It is the shell's own, made once on the main thread
// and kept for the whole run: the context of a message's value belongs to WebKit, which lets it go
// some seconds after the call; a reference held past that and dropped later tore the script engine
// down under WebKit's feet.
JSCContext* answer_context() {
    // Created on the first call and never released, so every answer's JSCValue has a context that
    // outlives WebKit's hold on the reply.
    static JSCContext* context = jsc_context_new();
    return context;
}

// One answer to one page call. The shell's side of the channel lives on the main thread, so an
// answer from another thread is carried there first. Only the reply object is kept (one reference,
// taken in the message's signal and given back once, on the main thread).
class PageReply : public Reply {
public:
    // Holds one reference of its own, so the reply stays valid after the signal handler returns
    // and the answer comes later, from any thread.
    explicit PageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    // Runs wherever the last shared_ptr goes. done_ is read here, and the release is posted to the
    // main thread together with a failure answer for a call that was never resolved or rejected.
    ~PageReply() override {
        WebKitScriptMessageReply* r = reply_;
        bool answered = done_.load();
        post_main([r, answered] {
            // An unanswered call must not hang the page's promise.
            if (!answered) send(r, nlohmann::json{{"ok", false}, {"error", "the call was dropped"}}.dump());
            webkit_script_message_reply_unref(r);
        });
    }
    // Only parsing is checked, and the text is spliced in unchanged: a value {"b":1,"a":2} reaches
    // the page as {"ok":true,"value":{"b":1,"a":2}}, in its own order.
    void resolve(std::string json_text) override {
        // Passed on as written: an answer's key order is part of it.
        if (!nlohmann::json::accept(json_text)) return reject("the answer is not JSON");
        finish("{\"ok\":true,\"value\":" + json_text + "}");
    }
    void reject(std::string failure) override {
        // The replace handler swaps invalid UTF-8 in the failure text for replacement characters
        // instead of letting dump throw.
        finish(nlohmann::json{{"ok", false}, {"error", failure}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

private:
    // Must run on the main thread. It wraps the text as a string in the shell's own context, hands
    // it to WebKit and drops its own reference to the value.
    static void send(WebKitScriptMessageReply* r, const std::string& text) {
        JSCValue* v = jsc_value_new_string(answer_context(), text.c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
    }
    void finish(std::string text) {
        // Only the first answer counts. The exchange turns a second resolve or reject, from any
        // thread, into a no-op. The extra reference keeps the reply alive for the posted send even
        // if this object is destroyed first.
        if (done_.exchange(true)) return;
        WebKitScriptMessageReply* r = webkit_script_message_reply_ref(reply_);
        post_main([r, text = std::move(text)] {
            send(r, text);
            webkit_script_message_reply_unref(r);
        });
    }
    WebKitScriptMessageReply* reply_;
    std::atomic<bool> done_{false};
};

struct ShellState;

// Wraps one GTK toplevel and its web view. The signal handlers reach it through a raw pointer, and
// after destroy, forget() nulls both pointers, so alive() turns false and the Window calls answer
// "the window is gone".
class ShellWindow : public Window, public std::enable_shared_from_this<ShellWindow> {
public:
    ShellWindow(std::string label, GtkWidget* window, WebKitWebView* view)
        : label_(std::move(label)), window_(window), view_(view) {}
    std::string label() const override { return label_; }
    std::expected<void, std::string> show() override {
        if (!alive()) return gone();
        gtk_widget_show(window_);
        return {};
    }
    std::expected<void, std::string> unminimize() override {
        if (!alive()) return gone();
        gtk_window_deiconify(GTK_WINDOW(window_));
        return {};
    }
    std::expected<void, std::string> set_focus() override {
        if (!alive()) return gone();
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }
    void on_window_event(std::function<void(const WindowEvent&)> handler) override {
        handlers_.push_back(std::move(handler));
    }

    bool alive() const { return window_ != nullptr; }
    GtkWindow* gtk() const { return GTK_WINDOW(window_); }
    WebKitWebView* view() const { return view_; }
    // Iterates a copy, so a handler that registers another handler during the event does not
    // disturb the loop.
    void dispatch(const WindowEvent& e) {
        auto copy = handlers_;
        for (auto& h : copy) h(e);
    }
    void forget() {
        window_ = nullptr;
        view_ = nullptr;
    }

    // Kept from window-state-event and read by is_minimized, since GTK offers no direct iconified
    // query here.
    GdkWindowState window_state = GdkWindowState(0);
    // The last button press on the page: a drag or resize started from the page's script needs it.
    guint press_button = 0;
    double press_x = 0, press_y = 0;
    guint32 press_time = 0;

private:
    static std::unexpected<std::string> gone() { return std::unexpected(std::string("the window is gone")); }
    std::string label_;
    GtkWidget* window_;
    WebKitWebView* view_;
    std::vector<std::function<void(const WindowEvent&)>> handlers_;
};

class DesktopApp;

// One per process, reached through g_shell by the signal handlers and posted jobs. cleaned makes
// run_cleanup happen at most once.
struct ShellState {
    config::AppConfig config;
    InvokeHandler invoke;
    SecondInstance second_instance;
    std::unique_ptr<InstanceGuard> guard;
    std::unique_ptr<DesktopApp> app;
    ManagedState managed;
    std::map<std::string, std::shared_ptr<ShellWindow>> windows;
    WebKitWebContext* context = nullptr;
    bool automation = false;
    std::string csp;
    std::string exe_error;
    std::filesystem::path exe_dir;
    std::unique_ptr<TrayIndicator> tray;
    std::unique_ptr<SecretStore> secrets;
    int exit_code = 0;
    std::vector<std::string> args;
    GThread* main_thread = nullptr;
    std::atomic<bool> cleaned{false};
};

// Set at the start of Builder::run and never reset, so posted jobs and callbacks may read it at
// any later time.
ShellState* g_shell = nullptr;

// The guard's socket goes, so a new launch starts at once; the tray icon leaves the panel.
void run_cleanup() {
    // The exchange lets end_process call this after cleanup_before_exit already ran. Windows are
    // only hidden here, not destroyed.
    if (!g_shell || g_shell->cleaned.exchange(true)) return;
    if (g_shell->guard) g_shell->guard->close();
    g_shell->tray.reset();
    for (auto& [label, w] : g_shell->windows)
        if (w->alive()) gtk_widget_hide(GTK_WIDGET(w->gtk()));
}

// _exit does not flush stdio, so buffered output is flushed here first, after the clean-up.
[[noreturn]] void end_process(int code) {
    run_cleanup();
    std::fflush(stdout);
    std::fflush(stderr);
    // Detached threads of the program may still run: end without running static destructors.
    ::_exit(code);
}

class DesktopApp : public App {
public:
    explicit DesktopApp(ShellState& s) : s_(s) {}

    // Nothing is sent when event_script refuses the name or payload. Otherwise the script runs on
    // the main thread in each live window whose view is still on the page origin, so a view
    // showing anything else gets nothing.
    void emit_all(std::string_view event, std::string payload_json) override {
        auto script = event_script(event, payload_json);
        if (!script) return;
        post_main([text = std::move(*script)] {
            if (!g_shell) return;
            for (auto& [label, w] : g_shell->windows)
                if (w->alive() && on_page_origin(w->view()))
                    webkit_web_view_evaluate_javascript(w->view(), text.c_str(), -1, nullptr, nullptr, nullptr,
                                                        nullptr, nullptr);
        });
    }
    // Does not end at once: it records the code and quits gtk_main on the main thread.
    // Builder::run then resumes and calls end_process with that code.
    void exit(int code) override {
        post_main([code] {
            g_shell->exit_code = code;
            gtk_main_quit();
        });
    }
    void cleanup_before_exit() override;
    std::vector<std::string> process_args() override { return s_.args; }
    ManagedState& state() override { return s_.managed; }

    std::string identifier() const override { return s_.config.identifier; }
    std::expected<std::filesystem::path, std::string> executable_dir() const override {
        // An empty exe_dir is taken as the failure that self_path recorded in exe_error.
        if (s_.exe_dir.empty()) return std::unexpected(s_.exe_error);
        return s_.exe_dir;
    }
    std::expected<std::filesystem::path, std::string> app_data_dir() const override {
        // The folder is the XDG user data folder joined with the identifier. For example, a data
        // folder ending in .local/share and the identifier com.example.app give
        // .local/share/com.example.app.
        const char* base = g_get_user_data_dir();
        if (!base || !*base) return std::unexpected(std::string("no user data folder"));
        return std::filesystem::path(base) / s_.config.identifier;
    }
    std::vector<unsigned char> default_window_icon() const override {
        return {s_.config.default_window_icon.begin(), s_.config.default_window_icon.end()};
    }
    std::shared_ptr<Window> get_window(std::string_view label) override {
        auto it = s_.windows.find(std::string(label));
        if (it == s_.windows.end() || !it->second->alive()) return nullptr;
        return it->second;
    }
    std::expected<void, std::string> build_tray(TrayIconSpec spec) override {
        // With no cache folder, the tray's files go under the current folder instead.
        auto cache = g_get_user_cache_dir();
        auto tray = TrayIndicator::create(*this, std::filesystem::path(cache ? cache : ".") / s_.config.identifier,
                                          s_.config.identifier, std::move(spec));
        if (!tray) return std::unexpected(tray.error());
        s_.tray = std::move(*tray);
        return {};
    }

private:
    ShellState& s_;
};

// On the main thread the clean-up runs directly. From another thread it is posted, and the caller
// waits at most three seconds. Done is shared, so a clean-up that finishes after the wait gave up
// still signals live memory.
void DesktopApp::cleanup_before_exit() {
    if (g_thread_self() == s_.main_thread) return run_cleanup();
    // GTK belongs to the main thread: the clean-up runs there, and this thread waits a bounded time.
    struct Done {
        GMutex mutex;
        GCond cond;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    g_mutex_init(&done->mutex);
    g_cond_init(&done->cond);
    post_main([done] {
        run_cleanup();
        g_mutex_lock(&done->mutex);
        done->done = true;
        g_cond_signal(&done->cond);
        g_mutex_unlock(&done->mutex);
    });
    gint64 until = g_get_monotonic_time() + 3 * G_TIME_SPAN_SECOND;
    g_mutex_lock(&done->mutex);
    while (!done->done)
        if (!g_cond_wait_until(&done->cond, &done->mutex, until)) break;
    g_mutex_unlock(&done->mutex);
}

// --- the page's built-in calls ---

void answer_json(const std::shared_ptr<Reply>& reply, const nlohmann::json& value) { reply->resolve(value.dump()); }

// Absent keys and non-string values both give nothing, so callers refuse them with the same
// reason.
std::optional<std::string> string_arg(const nlohmann::json& args, const char* key) {
    if (!args.contains(key) || !args[key].is_string()) return std::nullopt;
    return args[key].get<std::string>();
}

// Dispatches purely by name. on_page_message has already checked the window is alive, the grant
// and that args is an object, so w.gtk() is valid here. Each branch answers exactly once, directly
// or through the secret store; an unmatched name is rejected.
void run_builtin(ShellWindow& w, const std::string& name, const nlohmann::json& args,
                 const std::shared_ptr<Reply>& reply) {
    GtkWindow* win = w.gtk();
    auto ok = [&] { answer_json(reply, nullptr); };
    auto bad_arg = [&](const char* key) { reply->reject(invalid_argument_text(name, key, "a text is required")); };
    if (name == "window.minimize") {
        gtk_window_iconify(win);
        ok();
    } else if (name == "window.close") {
        gtk_window_close(win);
        ok();
    } else if (name == "window.hide") {
        gtk_widget_hide(GTK_WIDGET(win));
        ok();
    } else if (name == "window.show") {
        gtk_widget_show(GTK_WIDGET(win));
        ok();
    } else if (name == "window.start_dragging") {
        // press_button is cleared on release, so a drag starts only while a button is held. It
        // uses that press's root coordinates and time.
        if (w.press_button == 0) return reply->reject("no mouse button is pressed");
        gtk_window_begin_move_drag(win, int(w.press_button), int(w.press_x), int(w.press_y), w.press_time);
        ok();
    } else if (name == "window.internal_toggle_maximize" || name == "window.toggle_maximize") {
        // Maximizing happens only for a resizable window, while unmaximizing always happens;
        // either way the call answers null.
        if (gtk_window_is_maximized(win))
            gtk_window_unmaximize(win);
        else if (gtk_window_get_resizable(win))
            gtk_window_maximize(win);
        ok();
    } else if (name == "window.maximize") {
        gtk_window_maximize(win);
        ok();
    } else if (name == "window.unmaximize") {
        gtk_window_unmaximize(win);
        ok();
    } else if (name == "window.unminimize") {
        gtk_window_deiconify(win);
        ok();
    } else if (name == "window.label") {
        answer_json(reply, w.label());
    } else if (name == "window.title") {
        const char* t = gtk_window_get_title(win);
        answer_json(reply, t ? t : "");
    } else if (name == "window.is_maximized") {
        answer_json(reply, bool(gtk_window_is_maximized(win)));
    } else if (name == "window.is_minimized") {
        // Answers from the state last seen in window-state-event, not from a fresh query.
        answer_json(reply, (w.window_state & GDK_WINDOW_STATE_ICONIFIED) != 0);
    } else if (name == "window.is_visible") {
        answer_json(reply, bool(gtk_widget_get_visible(GTK_WIDGET(win))));
    } else if (name == "window.is_focused") {
        answer_json(reply, bool(gtk_window_is_active(win)));
    } else if (name == "window.inner_size") {
        // The inner size is the web view's allocation, while outer_size below is the toplevel's
        // own size from GTK.
        GtkAllocation a;
        gtk_widget_get_allocation(GTK_WIDGET(w.view()), &a);
        answer_json(reply, {{"width", a.width}, {"height", a.height}});
    } else if (name == "window.outer_size") {
        int width = 0, height = 0;
        gtk_window_get_size(win, &width, &height);
        answer_json(reply, {{"width", width}, {"height", height}});
    } else if (name == "window.scale_factor") {
        answer_json(reply, gtk_widget_get_scale_factor(GTK_WIDGET(win)));
    } else if (name == "window.theme") {
        answer_json(reply, "dark");
    } else if (name == "app.name") {
        answer_json(reply, g_shell->config.product_name);
    } else if (name == "app.version") {
        answer_json(reply, g_shell->config.version_text);
    } else if (name == "app.identifier") {
        answer_json(reply, g_shell->config.identifier);
    } else if (name == "event.listen") {
        auto event = string_arg(args, "event");
        if (!event) return bad_arg("event");
        if (!valid_event_name(*event)) return reply->reject("invalid event name: " + *event);
        ok();
    } else if (name == "event.emit") {
        auto event = string_arg(args, "event");
        if (!event) return bad_arg("event");
        if (!valid_event_name(*event)) return reply->reject("invalid event name: " + *event);
        g_shell->app->emit_all(*event, args.contains("payload") ? args["payload"].dump() : "null");
        ok();
    } else if (name.starts_with("secrets.")) {
        auto key = string_arg(args, "key");
        if (!key || key->empty()) return bad_arg("key");
        if (name == "secrets.get") {
            g_shell->secrets->get(*key, reply);
        } else if (name == "secrets.set") {
            auto value = string_arg(args, "value");
            if (!value) return bad_arg("value");
            g_shell->secrets->set(*key, *value, reply);
        } else {
            g_shell->secrets->remove(*key, reply);
        }
    } else {
        reply->reject(name + " is not available in this shell");
    }
}

// --- the web view's signals ---

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                         gpointer data) {
    // The reply is made first, so every return below answers the page. Returning TRUE tells WebKit
    // the reply is taken and will be answered.
    auto* w = static_cast<ShellWindow*>(data);
    auto reply = std::make_shared<PageReply>(message_reply);
    if (!w->alive() || !jsc_value_is_string(value)) {
        reply->reject("malformed call");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    // Parsing does not throw: bad JSON yields a discarded value, which the is_object check below
    // refuses like any malformed message.
    auto message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("name") || !message["name"].is_string() ||
        !message.contains("kind") || !message["kind"].is_string()) {
        reply->reject("malformed call");
        return TRUE;
    }
    std::string kind = message["kind"], name = message["name"];
    // A missing args becomes an empty object; an args that is present but not an object is refused
    // further down.
    nlohmann::json args = message.contains("args") ? message["args"] : nlohmann::json::object();
    bool local = on_page_origin(w->view());
    if (kind != "invoke" && kind != "builtin") {
        reply->reject("malformed call");
    } else if (kind == "invoke" ? !local : !builtin_allowed(g_shell->config.grant, w->label(), local, name)) {
        // The back end's commands answer only the page itself; built-in calls as the grant says.
        reply->reject(not_allowed_text(name));
    } else if (!args.is_object()) {
        reply->reject("invalid args for command `" + name + "`: not an object");
    } else if (kind == "builtin") {
        run_builtin(*w, name, args, reply);
    } else {
        Invocation call{name, std::move(args), reply};
        // A missing handler, or one that returns false because no command matched, is answered as
        // an unknown command.
        if (!g_shell->invoke || !g_shell->invoke(*g_shell->app, call)) reply->reject(unknown_command_text(name));
    }
    return TRUE;
}

// New-window requests are dropped, as is any navigation to a URI outside the page origin. FALSE
// leaves every other decision, such as responses, to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // Only the page's own origin: a link, a script or a dropped file never takes the view elsewhere.
        if (!uri || !std::string_view(uri).starts_with(kOriginPrefix)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// Returning null refuses every request for a new view, so a page cannot open another window.
GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// In an automation session, closing the view quits the main loop with code 0. Otherwise it closes
// the window as if the user had, running the delete handlers.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    // An automation session ends by closing the view: the program ends with it.
    if (g_shell->automation) {
        g_shell->exit_code = 0;
        gtk_main_quit();
        return;
    }
    if (w->alive()) gtk_window_close(w->gtk());
}

// Tests the point against the border band of the widget's allocation. With 800×600, (2,300) is
// left only, giving WEST, and (797,598) is right and bottom, giving SOUTH_EAST. When hit is false
// the returned EAST means nothing and the caller ignores it.
GdkWindowEdge edge_at(GtkWidget* widget, double x, double y, bool& hit) {
    int width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
    bool left = x < kResizeBorder, right = x >= width - kResizeBorder;
    bool top = y < kResizeBorder, bottom = y >= height - kResizeBorder;
    hit = left || right || top || bottom;
    if (top && left) return GDK_WINDOW_EDGE_NORTH_WEST;
    if (top && right) return GDK_WINDOW_EDGE_NORTH_EAST;
    if (bottom && left) return GDK_WINDOW_EDGE_SOUTH_WEST;
    if (bottom && right) return GDK_WINDOW_EDGE_SOUTH_EAST;
    if (top) return GDK_WINDOW_EDGE_NORTH;
    if (bottom) return GDK_WINDOW_EDGE_SOUTH;
    if (left) return GDK_WINDOW_EDGE_WEST;
    return GDK_WINDOW_EDGE_EAST;
}

// Every press is recorded in root coordinates for start_dragging. Only a plain single press of
// button one on an unmaximized window can start a resize. GDK_BUTTON_PRESS excludes double-press
// events, and TRUE keeps that press from the page, while FALSE passes it on.
gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    w->press_button = event->button;
    w->press_x = event->x_root;
    w->press_y = event->y_root;
    w->press_time = event->time;
    // No system frame: the window's edges resize it, as a frame's would.
    if (event->type == GDK_BUTTON_PRESS && event->button == 1 && !gtk_window_is_maximized(w->gtk())) {
        bool hit = false;
        GdkWindowEdge edge = edge_at(widget, event->x, event->y, hit);
        if (hit) {
            gtk_window_begin_resize_drag(w->gtk(), edge, int(event->button), int(event->x_root), int(event->y_root),
                                         event->time);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton*, gpointer data) {
    // Clearing here ends the window in which the page's start_dragging can act.
    static_cast<ShellWindow*>(data)->press_button = 0;
    return FALSE;
}

// Handlers call prevent_close during the dispatch. It captures a local by reference, so it is
// valid only then. TRUE keeps GTK from destroying the window.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    bool prevented = false;
    WindowEvent e;
    e.kind = WindowEvent::Kind::CloseRequested;
    e.prevent_close = [&prevented] { prevented = true; };
    w->dispatch(e);
    return prevented ? TRUE : FALSE;
}

// Handlers see the Destroyed event while the pointers are still set. forget() then turns alive()
// false, and the ShellWindow itself stays in the windows map.
void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    WindowEvent e;
    e.kind = WindowEvent::Kind::Destroyed;
    w->dispatch(e);
    w->forget();
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    static_cast<ShellWindow*>(data)->window_state = event->new_window_state;
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    WindowEvent e;
    e.kind = WindowEvent::Kind::Focused;
    static_cast<ShellWindow*>(data)->dispatch(e);
    return FALSE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    bool ours = false;
    for (auto& [label, w] : g_shell->windows) ours = ours || (w->alive() && w->view() == view);
    if (!uri || !std::string_view(uri).starts_with(kOriginPrefix) || !ours) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the page's origin");
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    auto file = serve_page_file(g_shell->config.files, path ? path : "", g_shell->csp);
    g_free(path);
    if (!file) {
        GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, file.error().c_str());
        webkit_uri_scheme_request_finish_error(request, e);
        g_error_free(e);
        return;
    }
    // The body moves to the heap and the GBytes frees it, so it stays valid for as long as WebKit
    // reads the stream. The unrefs at the end drop only the shell's own references.
    auto* held = new std::string(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(held->data(), held->size(),
                                               [](gpointer d) { delete static_cast<std::string*>(d); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    if (!file->csp.empty()) soup_message_headers_append(headers, "Content-Security-Policy", file->csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Gives the session the application's name and version. Its create-web-view answer is the existing
// "main" window's view, so the driver works on that window and gets null once it is gone.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "lumenvault-vpn");
    const auto& v = g_shell->config.version;
    webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer) -> WebKitWebView* {
                         auto it = g_shell->windows.find("main");
                         if (it == g_shell->windows.end() || !it->second->alive()) return nullptr;
                         return it->second->view();
                     }),
                     nullptr);
}

// The user script is limited to the page origin by the allow list and runs at document start in
// the top frame only. Handlers get the raw ShellWindow pointer, which stays valid because the
// windows map in ShellState holds the shared_ptr.
std::shared_ptr<ShellWindow> create_window(const config::WindowConfig& wc) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), wc.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), wc.width, wc.height);
    // Minimum-size hints are set only when either minimum is positive; otherwise GTK's own minimum
    // applies.
    if (wc.min_width > 0 || wc.min_height > 0) {
        GdkGeometry hints{};
        hints.min_width = wc.min_width;
        hints.min_height = wc.min_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    if (wc.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    // Without decorations there is no system frame, and on_button_press supplies edge resizing
    // instead.
    gtk_window_set_decorated(GTK_WINDOW(window), wc.decorations);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(kOriginPrefix) + "*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // Registered with reply in the default script world, so the page's messages arrive at
    // on_page_message with a reply to answer.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The view is built on the shared context, so the page scheme, its security settings and the
    // website data folders apply to it.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_shell->context,
                                              "user-content-manager", content, "settings", settings,
                                              "is-controlled-by-automation", g_shell->automation ? TRUE : FALSE,
                                              nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    webkit_web_view_set_background_color(view, &kDarkGround);

    auto w = std::make_shared<ShellWindow>(wc.label, window, view);
    ShellWindow* raw = w.get();
    g_signal_connect(content, "script-message-with-reply-received::lvShell", G_CALLBACK(on_page_message), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
    g_signal_connect(view, "create", G_CALLBACK(on_create_view), raw);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), raw);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), raw);
    g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), raw);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), raw);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    std::string url = std::string(kOriginPrefix) + wc.url;
    webkit_web_view_load_uri(view, url.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return w;
}

// readlink does not add a terminator, so the length comes from n and one byte of the buffer stays
// unused. A failure leaves the errno text in error and returns an empty string.
std::string self_path(std::string& error) {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        error = g_strerror(errno);
        return {};
    }
    return std::string(buf, size_t(n));
}

// A hand-over is read on a thread of its own, within the guard's bounds: a slow or stuck peer must
// never hold the window's thread. Only a finished hand-over reaches the main loop.
void watch_guard() {
    // The callback runs on the main thread but only accepts. Reading happens on a detached thread,
    // and the finished hand-over is posted back.
    if (!g_shell->guard) return;
    g_unix_fd_add(
        g_shell->guard->fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer) -> gboolean {
            if (!g_shell->guard) return G_SOURCE_REMOVE;
            int conn = g_shell->guard->accept_peer();
            // A failed accept keeps the watch alive for the next peer.
            if (conn < 0) return G_SOURCE_CONTINUE;
            std::thread([conn] {
                auto h = InstanceGuard::receive(conn);
                if (!h) return;
                post_main([h = std::move(*h)]() mutable {
                    if (g_shell->second_instance) g_shell->second_instance(*g_shell->app, std::move(h.args), std::move(h.cwd));
                });
            }).detach();
            return G_SOURCE_CONTINUE;
        },
        nullptr);
}

}  // namespace

// Each setter stores its value and returns the builder so calls chain. Builder::run moves the
// stored values into the shell's state.
Builder& Builder::single_instance(SecondInstance callback) {
    second_instance_ = std::move(callback);
    return *this;
}
Builder& Builder::component(std::string name, ComponentInit init) {
    components_.emplace_back(std::move(name), std::move(init));
    return *this;
}
Builder& Builder::setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
}
Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

// The order matters. g_shell is set before anything that reads it, the guard comes before GTK so a
// second launch ends without a display, and components start before the toolkit. The scheme is
// registered before any window loads, and the guard is watched once windows exist.
std::expected<void, std::string> Builder::run(config::AppConfig config, int argc, char** argv) {
    if (g_shell) return std::unexpected(std::string("the shell runs already"));
    auto* s = new ShellState();  // lives until the process ends
    g_shell = s;
    s->config = std::move(config);
    s->invoke = std::move(invoke_handler_);
    s->second_instance = std::move(second_instance_);
    s->app = std::make_unique<DesktopApp>(*s);
    s->csp = config::csp_text(s->config.csp);
    s->main_thread = g_thread_self();
    // The arguments are copied before gtk_init_check, which may remove GTK's own options from
    // argv.
    for (int i = 0; i < argc; ++i) s->args.emplace_back(argv[i]);
    std::string exe = self_path(s->exe_error);
    if (!exe.empty()) s->exe_dir = std::filesystem::path(exe).parent_path();

    // Automation only when the driver starts the program: it passes this flag and its own server.
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation" && std::getenv("WEBKIT_INSPECTOR_SERVER")) s->automation = true;

    if (s->second_instance) {
        Handover mine;
        for (int i = 0; i < argc; ++i) mine.args.emplace_back(argv[i]);
        std::error_code ec;
        mine.cwd = std::filesystem::current_path(ec).string();
        auto dir = InstanceGuard::socket_dir();
        if (!dir) return std::unexpected("single-instance: " + dir.error());
        auto guard = InstanceGuard::acquire(*dir, s->config.identifier + "-sic", mine);
        if (!guard) return std::unexpected("single-instance: " + guard.error());
        // Another instance runs and has our arguments: end before any window, log or clean-up.
        if (!*guard) ::_exit(0);
        s->guard = std::move(*guard);
    }

    for (auto& [name, init] : components_) {
        const nlohmann::json section = s->config.plugins.contains(name) ? s->config.plugins[name] : nlohmann::json();
        if (auto ok = init(section, s->managed); !ok) return std::unexpected("component `" + name + "`: " + ok.error());
    }

    if (!gtk_init_check(&argc, &argv)) return std::unexpected(std::string("cannot open the display"));
    g_set_prgname(s->config.identifier.c_str());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    // Only an icon of exactly 16×16 RGBA pixels, 1024 bytes, is used. The pixbuf owns the copy and
    // frees it through the callback.
    if (s->config.default_window_icon.size() == 16 * 16 * 4) {
        auto* copy = new std::vector<unsigned char>(s->config.default_window_icon.begin(),
                                                    s->config.default_window_icon.end());
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(copy->data(), GDK_COLORSPACE_RGB, TRUE, 8, 16, 16, 16 * 4,
                                                   [](guchar*, gpointer d) { delete static_cast<std::vector<unsigned char>*>(d); },
                                                   copy);
        gtk_window_set_default_icon(icon);
        g_object_unref(icon);
    }

    auto data_dir = s->app->app_data_dir();
    // With no data folder, the web view's data and cache go under ./webview.
    std::filesystem::path site = (data_dir ? *data_dir : std::filesystem::path(".")) / "webview";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (site / "data").c_str(), "base-cache-directory", (site / "cache").c_str(), nullptr);
    s->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_register_uri_scheme(s->context, kScheme, on_scheme_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(s->context);
    // The scheme is marked secure and CORS-enabled so the page gets the same treatment as an HTTPS
    // origin.
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
    if (s->automation) {
        webkit_web_context_set_automation_allowed(s->context, TRUE);
        g_signal_connect(s->context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }
    s->secrets = std::make_unique<SecretStore>(s->config.identifier);

    for (const auto& wc : s->config.windows) s->windows[wc.label] = create_window(wc);
    watch_guard();

    if (setup_) {
        if (auto ok = setup_(*s->app); !ok) {
            // A failed setup is printed and ends the process with 101; end_process still runs the
            // clean-up first.
            std::fprintf(stderr, "ошибка настройки приложения: %s\n", ok.error().c_str());
            end_process(101);
        }
    }
    // Returns once exit() or the end of an automation session quits the loop, and exit_code holds
    // the code to end with.
    gtk_main();
    end_process(s->exit_code);
}

}  // namespace lv::shell
