#pragma once
// The few Windows calls the update facility makes, each behind one function: the temporary folder,
// creating the package file, starting the installer and ending the process. Elsewhere than Windows
// the installer start is recorded in the winsim journal instead, and fails when winsim's failures.json
// says so for "ShellExecuteW".
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace lv::updater::platform {

// The folder GetTempPath2W (or GetTempPathW) reports; TMPDIR, else /tmp, elsewhere.
std::filesystem::path temp_folder();

// Creates a new file (an existing one is a failure), writes all of bytes and closes it. A file that
// was created but could not be written is deleted again.
std::error_code write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The system's text for an error: its message, then " (os error N)".
std::string system_error_text(const std::error_code& ec);

// An environment variable whose value is valid UTF-8 text; none otherwise.
std::optional<std::string> environment_text(const char* name);

// ShellExecuteW(no owner, "open", program, parameters, no folder, SW_SHOW). A start Windows refuses
// (elevation declined, file blocked or missing) is the system's text for its reason.
std::expected<void, std::string> shell_execute_open(const std::string& program, const std::string& parameters);

}  // namespace lv::updater::platform
