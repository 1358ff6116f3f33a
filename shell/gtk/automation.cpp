#include "shell/gtk/automation.hpp"

#include <webkit2/webkit2.h>

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gtk/shell_state.hpp"

namespace lv::shell {
namespace {

// The session's application name is the one the driver's capability asks for.
constexpr const char* kSessionName = "lumenvault-vpn";
constexpr const char* kInspectorServer = "WEBKIT_INSPECTOR_SERVER";
constexpr std::string_view kEstablished = "01";

std::string read_table(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The inspector server listens on a loopback TCP port that every user of the machine can reach,
// and it asks nobody who connects. A session is let in only while each client connected to it is
// this user's own; otherwise the program ends before the session gets anything.
bool only_own_clients() {
    const char* address = std::getenv(kInspectorServer);
    auto port = inspector_port(address ? address : "");
    if (!port) return false;
    bool seen = false;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"})
        if (foreign_client_of(read_table(table), *port, ::getuid(), seen)) return false;
    return seen;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    auto it = shell.windows.find("main");
    if (it == shell.windows.end() || !it->second->alive()) return nullptr;
    return it->second->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto& shell = *static_cast<ShellState*>(data);
    if (!only_own_clients()) {
        std::fprintf(stderr, "automation refused: a client of the inspector server is not this user's\n");
        end_process(shell.core, 1);
    }
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kSessionName);
    const auto& v = shell.core.config.version;
    webkit_application_info_set_version(info, guint64(v.major), guint64(v.minor), guint64(v.patch));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), &shell);
}

std::optional<unsigned> hex_field(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

bool automation_requested(int argc, char** argv) {
    bool flag = false;
    for (int i = 1; i < argc; ++i) flag = flag || std::string_view(argv[i]) == "--automation";
    if (flag && std::getenv(kInspectorServer)) return true;
    ::unsetenv(kInspectorServer);
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
    return false;
}

void allow_automation(WebKitWebContext* context, ShellState& shell) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &shell);
}

void end_automation_session(ShellState& shell) {
    shell.core.frontend->quit_loop(0);
}

std::optional<unsigned> inspector_port(std::string_view address) {
    auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view digits = address.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) return std::nullopt;
    return port;
}

// Each row: "sl local_address rem_address st queues timer retransmits uid ..."; addresses are
// "HEXADDR:HEXPORT". A client's socket has the server's port as its remote port.
bool foreign_client_of(std::string_view table, unsigned port, uid_t uid, bool& seen) {
    std::istringstream rows{std::string(table)};
    std::string row;
    std::getline(rows, row);  // the heading
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::vector<std::string> f;
        for (std::string x; f.size() < 8 && fields >> x;) f.push_back(std::move(x));
        if (f.size() < 8 || f[3] != kEstablished) continue;
        auto colon = f[2].rfind(':');
        if (colon == std::string::npos || hex_field(std::string_view(f[2]).substr(colon + 1)) != port) continue;
        unsigned owner = 0;
        auto [end, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), owner);
        if (ec != std::errc() || end != f[7].data() + f[7].size() || owner != uid) return true;
        seen = true;
    }
    return false;
}

}  // namespace lv::shell
