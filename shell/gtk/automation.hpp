#pragma once
// Driving the program's own window under the web view's automation driver, for full-program tests.
#include <sys/types.h>

#include <optional>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;

namespace lv::shell {

class ShellState;

// Only when the driver starts it: it passes this flag and names its own server. Without both, the
// inspector server variables are dropped, so no inspector listens in this process.
bool automation_requested(int argc, char** argv);

// Lets the driver in; a session it starts gets the program's own view, once every client of the
// inspector server is this user's own.
void allow_automation(WebKitWebContext* context, ShellState& shell);

// The driver ends a session by closing the view: the program ends with it, or the delete fails.
void end_automation_session(ShellState& shell);

// The port of an inspector server address ("127.0.0.1:4000", "[::1]:4000"), if it names one.
std::optional<unsigned> inspector_port(std::string_view address);

// Whether a table of TCP sockets (the text of /proc/net/tcp or tcp6) holds a connection to the
// port that a user other than `uid` opened; `seen` is set when it holds one of that user's own.
bool foreign_client_of(std::string_view table, unsigned port, uid_t uid, bool& seen);

}  // namespace lv::shell
