#pragma once
// The state of the Windows stand-ins: one folder ($LV_WINSIM_STATE, else a per-user default under
// the XDG state folder) of plain JSON files, guarded by a file lock, with a journal of every call.
// Tests and people read and set it through these functions or by hand.
//
// Files in the folder:
//   journal.jsonl        one JSON object a line: "tool", "argv" (the arguments, without the program
//                        name), "cwd", "pid", and whatever the tool adds ("script", "handler", "env"...)
//   registry.json        {"<key>": {"<name>": {"type": "REG_SZ", "data": "text"} | {"type": "REG_DWORD", "data": 1}}}
//   routes.json          [{"destination", "mask", "gateway", "metric", "interface"}]
//   adapters.json        {"<name>": {"index": 12, ...}} (set by the bridge stand-in or a test)
//   admin.json           true or false (the administrator check; default false)
//   windows-version.json "10.0.19045.0" (the Windows version script; that is the default)
//   failures.json        {"<tool>": [2, 5]} fails the 2nd and 5th call of that tool; {"<tool>": true} every call
//   calls.json           {"<tool>": n} how many times each tool has been called
//   hangs.json           {"<tool>": true} every call of that tool hangs, once journalled, until killed
//   core-mode.json       "real" (default: run v2ray), "listen", "never-listen" or "exit-now"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Windows' COM headers make `interface` a macro; a route field here has that name.
#ifdef interface
#undef interface
#endif

namespace lv::winsim {

using Json = nlohmann::json;

constexpr std::string_view kInternetSettingsKey =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr std::string_view kDefaultWindowsVersion = "10.0.19045.0";

// $LV_WINSIM_STATE when set and not empty, else $XDG_STATE_HOME (or ~/.local/state)/lumenvault-winsim.
std::filesystem::path state_dir();

// An exclusive flock on the folder's lock file, for one read-change-write of its files.
class StateLock {
public:
    explicit StateLock(const std::filesystem::path& dir);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    std::intptr_t handle_ = -1;  // a POSIX descriptor or a Windows HANDLE
};

// One JSON file of the folder; `fallback` when it is missing or unreadable. Callers hold the lock
// around a read-change-write.
Json load(const std::filesystem::path& dir, std::string_view file, Json fallback);
// Written whole through a temporary file and a rename, so a reader never sees half a file. A file
// that cannot be kept throws std::runtime_error (the tool then fails, as the real one would).
void save(const std::filesystem::path& dir, std::string_view file, const Json& value);

// Appends one line to the journal (takes the lock itself).
void append_journal(const std::filesystem::path& dir, std::string_view tool, const std::vector<std::string>& argv,
                    Json extra = Json::object());
// Every journal entry, in order; those of one tool.
std::vector<Json> read_journal(const std::filesystem::path& dir);
std::vector<Json> read_journal(const std::filesystem::path& dir, std::string_view tool);

// Counts one call of the tool and answers whether failures.json says this call fails
// (takes the lock itself).
bool take_call(const std::filesystem::path& dir, std::string_view tool);
// Failure injection: the given call numbers (1-based, counted from the first call ever made in this
// folder) fail; or every call; or none again.
void fail_calls(const std::filesystem::path& dir, std::string_view tool, std::vector<int> calls);
void fail_always(const std::filesystem::path& dir, std::string_view tool);
void clear_failures(const std::filesystem::path& dir, std::string_view tool);
int call_count(const std::filesystem::path& dir, std::string_view tool);
// A tool that never answers: every call of it hangs once it is journalled, until it is killed.
void hang_always(const std::filesystem::path& dir, std::string_view tool);
bool hangs(const std::filesystem::path& dir, std::string_view tool);

// Administrator flag.
void set_admin(const std::filesystem::path& dir, bool admin);
bool admin(const std::filesystem::path& dir);

// Registry values. `key` is given in either root form (HKCU\... or HKEY_CURRENT_USER\...),
// letter case ignored; stored under the long form.
struct RegValue {
    std::string type;  // "REG_SZ", "REG_DWORD", ...
    Json data;         // text for REG_SZ and the like, a number for REG_DWORD
    bool operator==(const RegValue&) const = default;
};
std::string canonical_key(std::string_view key);
std::optional<RegValue> reg_value(const std::filesystem::path& dir, std::string_view name,
                                  std::string_view key = kInternetSettingsKey);
void set_reg_value(const std::filesystem::path& dir, std::string_view name, RegValue value,
                   std::string_view key = kInternetSettingsKey);
void delete_reg_value(const std::filesystem::path& dir, std::string_view name,
                      std::string_view key = kInternetSettingsKey);

// Route table.
struct Route {
    std::string destination, mask, gateway;
    int metric = 0;                  // 0: none given
    std::optional<int> interface;    // "if" given
    bool operator==(const Route&) const = default;
};
std::vector<Route> routes(const std::filesystem::path& dir);
void set_routes(const std::filesystem::path& dir, const std::vector<Route>& table);
Json route_to_json(const Route& route);
Route route_from_json(const Json& value);

// Windows version answered to the version script; core launcher mode.
void set_windows_version(const std::filesystem::path& dir, std::string_view version);
std::string windows_version(const std::filesystem::path& dir);
void set_core_mode(const std::filesystem::path& dir, std::string_view mode);
std::string core_mode(const std::filesystem::path& dir);

// For the stand-ins themselves: the current folder as text, and a case-insensitive ASCII compare.
std::string current_dir_text();
bool iequals(std::string_view a, std::string_view b);

// The folder may be shared, so a file of it is never written through a link planted in its place.
// Appends to the file, made when missing; false, with nothing written, when a link stands there.
bool append_file_no_follow(const std::filesystem::path& path, std::string_view bytes);
// A new file with these bytes; whatever stood at the path (a link included) is removed, not followed.
bool write_new_file_no_follow(const std::filesystem::path& path, std::string_view bytes);

// This process's id, and its arguments (without the program name) as UTF-8 text: on Windows they are
// read from the wide command line, since the C runtime's argv holds only the ANSI code page.
std::uint32_t process_id();
std::vector<std::string> process_args(int argc, char** argv);
// Standard output and error pass bytes as they are (the tools write their own CRLF line ends; the
// Windows C runtime's text mode would make each "\r\n" a "\r\r\n").
void binary_stdio();
// Whether that process runs (not ended, not a zombie) with an executable of that file name, so a
// reused pid does not count.
bool process_running_as(std::uint32_t pid, std::string_view exe_name);

}  // namespace lv::winsim
