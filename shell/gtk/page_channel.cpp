#include "shell/gtk/page_channel.hpp"

#include <atomic>

#include "shell/gtk/page_server.hpp"
#include "shell/gtk/shell_state.hpp"
#include "shell/page_dispatch.hpp"
#include "shell/page_protocol.hpp"

namespace lv::shell {
namespace {

constexpr const char* kMessageChannel = "lvShell";

// The page script's resolver, in the page's own world. The answer travels as a string argument:
// the shell makes no script value of its own for it (a script engine of the shell's own in this
// process broke the web view's heap under large answers).
constexpr const char* kAnswerBody = "window.__lvShellAnswer(id, ok, text);";

void free_held_text(gpointer data) { delete static_cast<std::string*>(data); }

// Hands the answer to the page of the window, if that page is still there. A page loaded since
// then does not know the call's id and drops it. The text is handed over without a copy; text that
// is not UTF-8 or holds a NUL reaches the page as an empty string, which is no JSON either.
void deliver(ShellWindow& w, const std::string& id, bool ok, std::string json_text) {
    if (!w.alive() || !on_page_origin(w.view())) return;
    auto* held = new std::string(std::move(json_text));
    GBytes* bytes = g_bytes_new_with_free_func(held->c_str(), held->size() + 1, free_held_text, held);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert_value(&dict, "id", g_variant_new_string(id.c_str()));
    g_variant_dict_insert_value(&dict, "ok", g_variant_new_int32(ok ? 1 : 0));
    g_variant_dict_insert_value(&dict, "text", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE));
    g_bytes_unref(bytes);
    GVariant* args = g_variant_ref_sink(g_variant_dict_end(&dict));
    webkit_web_view_call_async_javascript_function(w.view(), kAnswerBody, -1, args, nullptr, nullptr, nullptr,
                                                   nullptr, nullptr);
    g_variant_unref(args);
}

// One answer to one page call. The shell's side of the channel lives on the main thread, so an
// answer from another thread is carried there first.
class PageReply : public Reply {
public:
    PageReply(ShellWindow& window, std::string id) : window_(window), id_(std::move(id)) {}
    ~PageReply() override {
        // An unanswered call must not hang the page's promise.
        if (done_.load()) return;
        window_.shell().core.frontend->post([&w = window_, id = std::move(id_)] { deliver(w, id, false, failure_json("the call was dropped")); });
    }
    void resolve(std::string json_text) override {
        // Passed on as written: an answer's key order is part of it. The page script reads it and
        // refuses what is not JSON; reading answers of megabytes here a second time cost seconds.
        finish(true, std::move(json_text));
    }
    void reject(std::string failure) override { finish(false, failure_json(failure)); }

private:
    void finish(bool ok, std::string json_text) {
        if (done_.exchange(true)) return;
        window_.shell().core.frontend->post([&w = window_, id = id_, ok, text = std::move(json_text)]() mutable {
            deliver(w, id, ok, std::move(text));
        });
    }
    ShellWindow& window_;  // windows live as long as the shell
    std::string id_;
    std::atomic<bool> done_{false};
};

void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    auto message = read_channel_message(raw ? raw : "", channel_key());
    if (!message) {
        g_free(raw);
        return;
    }
    auto reply = std::make_shared<PageReply>(*w, std::move(message->id));
    if (!w->alive()) reply->reject("malformed call");
    else take_page_call(*w, message->call, reply);
    g_free(raw);
}

}  // namespace

void take_page_call(ShellWindow& window, std::string_view call_json, const std::shared_ptr<Reply>& reply) {
    take_page_call(window.shell().core, window, window.label(), on_page_origin(window.view()), call_json, reply);
}

WebKitUserContentManager* new_page_content(const std::string& page_script) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(kOriginPrefix) + "*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* user_script = webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
    webkit_user_content_manager_register_script_message_handler(content, kMessageChannel);
    return content;
}

void connect_page_channel(WebKitUserContentManager* content, ShellWindow* window) {
    g_signal_connect(content, "script-message-received::lvShell", G_CALLBACK(on_page_message), window);
}

}  // namespace lv::shell
