#include "shell/page_channel.hpp"

#include <atomic>

#include "shell/builtin_calls.hpp"
#include "shell/grant.hpp"
#include "shell/page_server.hpp"
#include "shell/shell_state.hpp"

namespace lv::shell {
namespace {

constexpr const char* kMessageChannel = "lvShell";

// The script context answers are written in. It is the shell's own, made once on the main thread
// and kept for the whole run: the context of a message's value belongs to WebKit, which lets it go
// some seconds after the call; a reference held past that and dropped later tore the script engine
// down under WebKit's feet.
JSCContext* answer_context() {
    static JSCContext* context = jsc_context_new();
    return context;
}

// One answer to one page call. The shell's side of the channel lives on the main thread, so an
// answer from another thread is carried there first. Only the reply object is kept (one reference,
// taken in the message's signal and given back once, on the main thread).
class PageReply : public Reply {
public:
    explicit PageReply(WebKitScriptMessageReply* reply) : reply_(webkit_script_message_reply_ref(reply)) {}
    ~PageReply() override {
        WebKitScriptMessageReply* r = reply_;
        bool answered = done_.load();
        post_main([r, answered] {
            // An unanswered call must not hang the page's promise.
            if (!answered) send(r, nlohmann::json{{"ok", false}, {"error", "the call was dropped"}}.dump());
            webkit_script_message_reply_unref(r);
        });
    }
    void resolve(std::string json_text) override {
        // Passed on as written: an answer's key order is part of it.
        if (!nlohmann::json::accept(json_text)) return reject("the answer is not JSON");
        finish("{\"ok\":true,\"value\":" + json_text + "}");
    }
    void reject(std::string failure) override {
        finish(nlohmann::json{{"ok", false}, {"error", failure}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

private:
    static void send(WebKitScriptMessageReply* r, const std::string& text) {
        JSCValue* v = jsc_value_new_string(answer_context(), text.c_str());
        webkit_script_message_reply_return_value(r, v);
        g_object_unref(v);
    }
    void finish(std::string text) {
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

gboolean on_page_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* message_reply,
                         gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    auto reply = std::make_shared<PageReply>(message_reply);
    if (!w->alive() || !jsc_value_is_string(value)) {
        reply->reject("malformed call");
        return TRUE;
    }
    char* raw = jsc_value_to_string(value);
    auto message = nlohmann::json::parse(raw ? raw : "", nullptr, false);
    g_free(raw);
    if (!message.is_object() || !message.contains("name") || !message["name"].is_string() ||
        !message.contains("kind") || !message["kind"].is_string()) {
        reply->reject("malformed call");
        return TRUE;
    }
    std::string kind = message["kind"], name = message["name"];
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
        // Allowed means a row that a grant can open, and each of those has its handler.
        find_builtin(name)->handler({*w, name, args, reply});
    } else {
        Invocation call{name, std::move(args), reply};
        if (!g_shell->invoke || !g_shell->invoke(*g_shell->app, call)) reply->reject(unknown_command_text(name));
    }
    return TRUE;
}

}  // namespace

WebKitUserContentManager* new_page_content() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(kOriginPrefix) + "*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(g_shell->page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageChannel, nullptr);
    return content;
}

void connect_page_channel(WebKitUserContentManager* content, ShellWindow* window) {
    g_signal_connect(content, "script-message-with-reply-received::lvShell", G_CALLBACK(on_page_message), window);
}

}  // namespace lv::shell
