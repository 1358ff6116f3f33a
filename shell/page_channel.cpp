#include "shell/page_channel.hpp"

#include <sys/random.h>

#include <atomic>
#include <cstdio>

#include "engine/src/sys/json.hpp"
#include "shell/builtin_calls.hpp"
#include "shell/grant.hpp"
#include "shell/page_server.hpp"
#include "shell/shell_state.hpp"

namespace lv::shell {
namespace {

constexpr const char* kMessageChannel = "lvShell";
constexpr std::string_view kKeyMarker = "/*key*/''/*end key*/";
constexpr std::size_t kMaxCallIdLength = 64;

// Every frame of the view sees the channel, and its messages do not say which frame posted them.
// The page script, injected in the page's own top frame only, writes this key before each call;
// a message without it came from elsewhere and is neither run nor answered.
const std::string& channel_key() {
    static const std::string key = [] {
        unsigned char bytes[16] = {};
        std::size_t got = 0;
        while (got < sizeof bytes) {
            ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                std::fprintf(stderr, "no random bytes for the page channel\n");
                ::_exit(1);
            }
            got += std::size_t(n);
        }
        std::string hex;
        for (unsigned char b : bytes) {
            constexpr const char* digits = "0123456789abcdef";
            hex += digits[b >> 4];
            hex += digits[b & 15];
        }
        return hex;
    }();
    return key;
}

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

std::string failure_json(const std::string& failure) {
    return nlohmann::json(failure).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One answer to one page call. The shell's side of the channel lives on the main thread, so an
// answer from another thread is carried there first.
class PageReply : public Reply {
public:
    PageReply(ShellWindow& window, std::string id) : window_(window), id_(std::move(id)) {}
    ~PageReply() override {
        // An unanswered call must not hang the page's promise.
        if (done_.load()) return;
        post_main([&w = window_, id = std::move(id_)] { deliver(w, id, false, failure_json("the call was dropped")); });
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
        post_main([&w = window_, id = id_, ok, text = std::move(json_text)]() mutable {
            deliver(w, id, ok, std::move(text));
        });
    }
    ShellWindow& window_;  // windows live as long as the shell
    std::string id_;
    std::atomic<bool> done_{false};
};

bool valid_call_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxCallIdLength) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '-')) return false;
    return true;
}

// A message is "<key> <id> <call>".
void on_page_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* w = static_cast<ShellWindow*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(value)) return;
    char* raw = jsc_value_to_string(value);
    std::string_view text(raw ? raw : "");
    const std::string& key = channel_key();
    auto id_end = text.find(' ', key.size() + 1);
    if (!text.starts_with(key) || text.size() <= key.size() || text[key.size()] != ' ' ||
        id_end == std::string_view::npos) {
        g_free(raw);
        return;
    }
    std::string id(text.substr(key.size() + 1, id_end - key.size() - 1));
    if (!valid_call_id(id)) {
        g_free(raw);
        return;
    }
    auto reply = std::make_shared<PageReply>(*w, std::move(id));
    if (!w->alive()) reply->reject("malformed call");
    else take_page_call(*w, text.substr(id_end + 1), reply);
    g_free(raw);
}

}  // namespace

void take_page_call(ShellWindow& window, std::string_view call_json, const std::shared_ptr<Reply>& reply) {
    // The reader refuses nesting deeper than any call needs before it builds anything: a value
    // nested thousands deep would exhaust the stack when it is written or released.
    auto parsed = engine::parse_json(call_json);
    if (!parsed || !parsed->is_object()) return reply->reject("malformed call");
    auto& message = *parsed;
    auto kind_it = message.find("kind"), name_it = message.find("name");
    if (kind_it == message.end() || !kind_it->is_string() || name_it == message.end() || !name_it->is_string())
        return reply->reject("malformed call");
    std::string kind = *kind_it, name = *name_it;
    auto args_it = message.find("args");
    nlohmann::json args = args_it != message.end() ? std::move(*args_it) : nlohmann::json::object();
    bool local = on_page_origin(window.view());
    if (kind != "invoke" && kind != "builtin") {
        reply->reject("malformed call");
    } else if (kind == "invoke" ? !local : !builtin_allowed(g_shell->config.grant, window.label(), local, name)) {
        // The back end's commands answer only the page itself; built-in calls as the grant says.
        reply->reject(not_allowed_text(name));
    } else if (!args.is_object()) {
        reply->reject("invalid args for command `" + name + "`: not an object");
    } else if (kind == "builtin") {
        // Allowed means a row that a grant can open, and each of those has its handler.
        find_builtin(name)->handler({window, name, args, reply});
    } else {
        Invocation call{name, std::move(args), reply};
        if (!g_shell->invoke || !g_shell->invoke(*g_shell->app, call)) reply->reject(unknown_command_text(name));
    }
}

WebKitUserContentManager* new_page_content() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string allow = std::string(kOriginPrefix) + "*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    std::string script = g_shell->page_script;
    if (auto at = script.find(kKeyMarker); at != std::string::npos)
        script.replace(at, kKeyMarker.size(), "'" + channel_key() + "'");
    WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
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
