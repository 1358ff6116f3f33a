/*
 * Hooks the web view's automation support into the shell. The flag check decides whether to enable
 * it. Enabling registers a handler that names each new session and gives it the shell's main
 * window view, and ending a session quits the GTK loop with exit code 0. Every step reads or
 * writes the shared g_shell state.
 */
#include "shell/automation.hpp"

#include <cstdlib>
#include <string_view>

#include "shell/shell_state.hpp"

namespace lv::shell {
namespace {

// The session's application name is the one the driver's capability asks for.
constexpr const char* kSessionName = "lumenvault-vpn";

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    auto it = g_shell->windows.find("main");
    // No view is offered when the main window is missing or no longer alive.
    if (it == g_shell->windows.end() || !it->second->alive()) return nullptr;
    return it->second->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kSessionName);
    const auto& v = g_shell->config.version;
    webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

bool automation_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "--automation" && std::getenv("WEBKIT_INSPECTOR_SERVER")) return true;
    return false;
}

void allow_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

void end_automation_session() {
    g_shell->exit_code = 0;
    gtk_main_quit();
}

}  // namespace lv::shell
