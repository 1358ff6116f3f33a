#pragma once
// The program's plain-text log (app.log). Until set_log_target has run, every line is dropped.
#include <filesystem>
#include <optional>
#include <string_view>

#include "engine/src/sys/mutex.hpp"

namespace lv::engine {

using LogTarget = Mutex<std::optional<std::filesystem::path>>;

// Creates the log target when needed and points it at `path`; later lines go there.
void set_log_target(std::filesystem::path path);

// The held lock over the log file's path (creating the target when it does not exist yet);
// nothing when an earlier holder failed while holding it.
std::optional<LogTarget::Guard> lock_log_target();

// Appends the text and a line feed to the log file, opening and closing it for this line. Drops the
// line before set_log_target and when the file cannot be opened or written. Throws PoisonedLock
// when the log target's lock is poisoned: that ends the calling operation.
void log_line(std::string_view text);

}  // namespace lv::engine
