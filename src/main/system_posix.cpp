#include "src/main/system.hpp"

#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "engine/src/sys/process.hpp"
#include "engine/src/sys/text.hpp"

namespace lv::app {

void open_with_system(const std::string& url) {
    // The desktop's opener gets the URL as one argument of its own; nothing parses it as a command line.
    sys::Command command = sys::hidden_command("/usr/bin/xdg-open");
    command.arg(url);
    command.stdout_stream = sys::Stdio::null();
    command.stderr_stream = sys::Stdio::null();
    (void)sys::start_released(command);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::optional<std::string> computer_name() {
    const char* name = std::getenv("COMPUTERNAME");
    if (!name || !sys::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

}  // namespace lv::app
