#pragma once
// Driving the program's own window under the web view's automation driver, for full-program tests.
#include <webkit2/webkit2.h>

namespace lv::shell {

// Only when the driver starts the program: it passes this flag and names its own server.
bool automation_requested(int argc, char** argv);

// Lets the driver in; a session it starts gets the program's own view.
void allow_automation(WebKitWebContext* context);

// The driver ends a session by closing the view: the program ends with it, or the delete fails.
void end_automation_session();

}  // namespace lv::shell
