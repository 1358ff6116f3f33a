#pragma once
// What the immediate commands need of the operating system: the handler for links and the process
// id. One small file per platform.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace lv::app {

// Hands the URL to the system's handler for links, without a command interpreter and without
// waiting; a failure to start it is ignored.
void open_with_system(const std::string& url);

std::uint32_t current_process_id();

}  // namespace lv::app
