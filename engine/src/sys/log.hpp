#pragma once
// The program's plain-text log (app.log). Until set_log_target has run, every line is dropped.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "engine/src/sys/mutex.hpp"

namespace lv::sys {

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

// A name taken from a subscription, as it may stand inside a log text: each control character
// (U+0000 to U+001F, U+007F, U+0080 to U+009F) becomes U+FFFD, so the name can neither end its line
// nor add lines of its own. Everything else, invalid UTF-8 included, is copied as it is.
std::string loggable_name(std::string_view name);

}  // namespace lv::sys
