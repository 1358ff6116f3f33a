#include "shell/gtk/page_server.hpp"

#include <libsoup/soup.h>

#include "shell/assets.hpp"
#include "shell/gtk/shell_state.hpp"

namespace lv::shell {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* text) {
    GError* e = g_error_new_literal(G_IO_ERROR, code, text);
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    bool ours = false;
    for (auto& [label, w] : shell.windows) ours = ours || (w->alive() && w->view() == view);
    if (!uri || !std::string_view(uri).starts_with(kOriginPrefix) || !ours)
        return finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "not the page's origin");
    char* path = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
    auto file = serve_page_file(shell.core.config.files, path ? path : "", shell.core.csp);
    g_free(path);
    if (!file) return finish_with_error(request, G_IO_ERROR_NOT_FOUND, file.error().c_str());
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

GtkWidget* on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

bool on_page_origin(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    return uri && std::string_view(uri).starts_with(kOriginPrefix);
}

void serve_page_origin(WebKitWebContext* context, ShellState& shell) {
    webkit_web_context_register_uri_scheme(context, kScheme, on_scheme_request, &shell, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
}

void keep_on_page_origin(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create_view), nullptr);
}

}  // namespace lv::shell
