#pragma once
// What the commands need of the operating system: the handler for links, the process id and the
// computer's name. One small file per platform.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace lv::app {

// Hands the URL to the system's handler for links, without a command interpreter and without
// waiting; a failure to start it is ignored.
void open_with_system(const std::string& url);

std::uint32_t current_process_id();

// The environment variable COMPUTERNAME as UTF-8 text; nothing when it is unset or not valid Unicode.
std::optional<std::string> computer_name();

}  // namespace lv::app
