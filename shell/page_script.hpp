#pragma once

namespace lv::shell {

// The global script interface the shell installs in its page.
extern const char* const kPageScript;

}  // namespace lv::shell
