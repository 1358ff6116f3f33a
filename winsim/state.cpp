/*
 * Keeps the simulated machine in JSON files inside a state folder: registry values, the route
 * table, the administrator flag, the Windows version, the core mode, per-tool call counters,
 * failure and hang rules, and a journal line for every tool call. The accessors take a StateLock
 * on the folder, read a file through load with a fallback for a missing or unparsable file, and
 * write it back through save, which writes a temporary file and renames it over the target.
 * take_call counts one call of a tool and decides from failures.json whether that call fails;
 * fail_calls, fail_always and clear_failures set those rules. Registry keys and value names match
 * without regard to ASCII letter case.
 */
#include "winsim/state.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace lv::winsim {
namespace fs = std::filesystem;

// A missing or unreadable file and text that is not valid JSON both give the fallback, because
// parsing with exceptions off yields a discarded value instead of throwing. Valid JSON of the
// wrong type is returned as it is, so every caller checks the type itself.
Json load(const fs::path& dir, std::string_view file, Json fallback) {
    std::ifstream in(dir / fs::path(file), std::ios::binary);
    if (!in) return fallback;
    std::stringstream text;
    text << in.rdbuf();
    Json value = Json::parse(text.str(), nullptr, false);
    return value.is_discarded() ? fallback : value;
}

// The temporary name carries the process id, so two processes saving the same file never write the
// same temporary. An error from creating the folder is ignored here because the write that follows
// fails and throws in its place.
void save(const fs::path& dir, std::string_view file, const Json& value) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path target = dir / fs::path(file);
    const fs::path temp = dir / fs::path(std::string(file) + ".tmp." + std::to_string(process_id()));
    // A change that was not kept is a failed call, as the real tool's would be: never reported done.
    if (!write_new_file_no_follow(temp, value.dump(2, ' ', false, Json::error_handler_t::replace) + "\n")) {
        fs::remove(temp, ec);
        throw std::runtime_error("cannot save " + target.string());
    }
    // A rename replaces a link at the target itself, never what it points to.
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw std::runtime_error("cannot save " + target.string() + ": " + ec.message());
    }
}

// Keys in extra are kept unless they are tool, argv, cwd or pid, which are overwritten. The
// compact line is built before the lock is taken, so only the append itself happens under it.
void append_journal(const fs::path& dir, std::string_view tool, const std::vector<std::string>& argv, Json extra) {
    Json entry = extra.is_object() ? std::move(extra) : Json::object();
    entry["tool"] = tool;
    entry["argv"] = argv;
    entry["cwd"] = current_dir_text();
    entry["pid"] = process_id();
    const std::string line = entry.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    StateLock lock(dir);
    append_file_no_follow(dir / "journal.jsonl", line);
}

// Blank and unparsable lines are skipped, so a partly written line does not hide the lines after
// it. A missing journal gives an empty list.
std::vector<Json> read_journal(const fs::path& dir) {
    std::vector<Json> entries;
    std::ifstream in(dir / "journal.jsonl", std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        Json value = Json::parse(line, nullptr, false);
        if (!value.is_discarded()) entries.push_back(std::move(value));
    }
    return entries;
}

// An entry without a tool field compares as the empty string and is never returned for a named
// tool.
std::vector<Json> read_journal(const fs::path& dir, std::string_view tool) {
    std::vector<Json> entries;
    for (auto& e : read_journal(dir)) {
        if (e.value("tool", "") == tool) entries.push_back(std::move(e));
    }
    return entries;
}

// The counter is raised and saved before the rule is read, so n is 1 on the first call, and failed
// calls are counted too. A rule of true fails every call and false fails none. A list names the
// call numbers that fail: with [2, 3], calls 1 and 4 succeed and calls 2 and 3 fail. Any other
// kind of rule means no failure.
bool take_call(const fs::path& dir, std::string_view tool) {
    StateLock lock(dir);
    Json calls = load(dir, "calls.json", Json::object());
    if (!calls.is_object()) calls = Json::object();
    const std::string name(tool);
    const int n = calls.value(name, 0) + 1;
    calls[name] = n;
    save(dir, "calls.json", calls);
    const Json failures = load(dir, "failures.json", Json::object());
    if (!failures.is_object() || !failures.contains(name)) return false;
    // contains is checked first because the const operator[] needs the key to be present.
    const Json& rule = failures[name];
    if (rule.is_boolean()) return rule.get<bool>();
    if (rule.is_array()) {
        for (const auto& k : rule) {
            if (k.is_number_integer() && k.get<int>() == n) return true;
        }
    }
    return false;
}

namespace {

// Sets one tool's entry in a state file of entries by tool (failures.json, hangs.json).
void set_tool_entry(const fs::path& dir, const char* file, std::string_view tool, Json value) {
    StateLock lock(dir);
    Json entries = load(dir, file, Json::object());
    if (!entries.is_object()) entries = Json::object();
    entries[std::string(tool)] = std::move(value);
    save(dir, file, entries);
}

}  // namespace

// Replaces any earlier rule for the tool, including an always-fail rule.
void fail_calls(const fs::path& dir, std::string_view tool, std::vector<int> calls) {
    set_tool_entry(dir, "failures.json", tool, calls);
}

void fail_always(const fs::path& dir, std::string_view tool) { set_tool_entry(dir, "failures.json", tool, true); }

// A failures.json that is not an object is replaced by an empty object on the save.
void clear_failures(const fs::path& dir, std::string_view tool) {
    StateLock lock(dir);
    Json failures = load(dir, "failures.json", Json::object());
    if (failures.is_object()) failures.erase(std::string(tool));
    save(dir, "failures.json", failures.is_object() ? failures : Json::object());
}

void hang_always(const fs::path& dir, std::string_view tool) { set_tool_entry(dir, "hangs.json", tool, true); }

// Only a stored true makes the tool hang; a missing file or tool entry means it runs normally.
bool hangs(const fs::path& dir, std::string_view tool) {
    StateLock lock(dir);
    const Json hangs = load(dir, "hangs.json", Json::object());
    return hangs.is_object() && hangs.value(std::string(tool), false) == true;
}

int call_count(const fs::path& dir, std::string_view tool) {
    StateLock lock(dir);
    const Json calls = load(dir, "calls.json", Json::object());
    return calls.is_object() ? calls.value(std::string(tool), 0) : 0;
}

void set_admin(const fs::path& dir, bool value) {
    StateLock lock(dir);
    save(dir, "admin.json", value);
}

// A missing file or any non-boolean content counts as not administrator.
bool admin(const fs::path& dir) {
    StateLock lock(dir);
    const Json value = load(dir, "admin.json", false);
    return value.is_boolean() && value.get<bool>();
}

// Folds only ASCII letters, so other bytes, including those of UTF-8 characters, must match
// exactly. Strings of different lengths are never equal.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The root is the text before the first backslash; a short or long root name in any case becomes
// the long name, and the rest is kept as written. For example "hkcu\Software\X" gives
// "HKEY_CURRENT_USER\Software\X", and a bare "HKLM" gives "HKEY_LOCAL_MACHINE". An unknown root
// returns the key unchanged.
std::string canonical_key(std::string_view key) {
    struct Root { std::string_view short_name, long_name; };
    static constexpr Root kRoots[] = {
        {"HKCU", "HKEY_CURRENT_USER"}, {"HKLM", "HKEY_LOCAL_MACHINE"}, {"HKCR", "HKEY_CLASSES_ROOT"},
        {"HKU", "HKEY_USERS"},         {"HKCC", "HKEY_CURRENT_CONFIG"},
    };
    const auto slash = key.find('\\');
    const std::string_view root = key.substr(0, slash);
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : key.substr(slash);
    for (const auto& r : kRoots) {
        if (iequals(root, r.short_name) || iequals(root, r.long_name)) return std::string(r.long_name) + std::string(rest);
    }
    return std::string(key);
}

namespace {

// The stored key that names the same key as `key`, letter case ignored; the canonical form when new.
std::string stored_key(const Json& registry, std::string_view key) {
    // Returning the existing spelling lets "HKCU\SOFTWARE" find an entry stored as
    // "HKEY_CURRENT_USER\Software" instead of creating a second entry for the same key.
    const std::string canonical = canonical_key(key);
    for (const auto& [k, v] : registry.items()) {
        if (iequals(k, canonical)) return k;
    }
    return canonical;
}

// Returns the first case-insensitive match in the object's iteration order; a non-object gives
// null.
const Json* find_value(const Json& values, std::string_view name) {
    if (!values.is_object()) return nullptr;
    for (const auto& [k, v] : values.items()) {
        if (iequals(k, name)) return &v;
    }
    return nullptr;
}

}  // namespace

// A value entry that is not an object counts as absent. A missing type reads as REG_SZ and missing
// data as null.
std::optional<RegValue> reg_value(const fs::path& dir, std::string_view name, std::string_view key) {
    StateLock lock(dir);
    const Json registry = load(dir, "registry.json", Json::object());
    if (!registry.is_object()) return std::nullopt;
    const std::string k = stored_key(registry, key);
    if (!registry.contains(k)) return std::nullopt;
    const Json* v = find_value(registry[k], name);
    if (!v || !v->is_object()) return std::nullopt;
    return RegValue{v->value("type", "REG_SZ"), v->value("data", Json())};
}

// The value keeps its existing spelling, so setting "proxy" over "Proxy" updates the one entry. A
// registry or key entry that is not an object is replaced by an empty object, which discards its
// old content.
void set_reg_value(const fs::path& dir, std::string_view name, RegValue value, std::string_view key) {
    StateLock lock(dir);
    Json registry = load(dir, "registry.json", Json::object());
    if (!registry.is_object()) registry = Json::object();
    const std::string k = stored_key(registry, key);
    Json& values = registry[k];
    if (!values.is_object()) values = Json::object();
    std::string stored_name(name);
    for (const auto& [n, v] : values.items()) {
        if (iequals(n, name)) stored_name = n;
    }
    values[stored_name] = Json{{"type", value.type}, {"data", value.data}};
    save(dir, "registry.json", registry);
}

// Only the first case-insensitive match is erased. A missing key returns without writing, while a
// missing name still saves the unchanged registry.
void delete_reg_value(const fs::path& dir, std::string_view name, std::string_view key) {
    StateLock lock(dir);
    Json registry = load(dir, "registry.json", Json::object());
    if (!registry.is_object()) return;
    const std::string k = stored_key(registry, key);
    if (!registry.contains(k) || !registry[k].is_object()) return;
    Json& values = registry[k];
    for (auto it = values.begin(); it != values.end(); ++it) {
        if (iequals(it.key(), name)) {
            values.erase(it);
            break;
        }
    }
    save(dir, "registry.json", registry);
}

// A missing interface is stored as null, which route_from_json reads back as absent.
Json route_to_json(const Route& r) {
    Json j{{"destination", r.destination}, {"mask", r.mask}, {"gateway", r.gateway}, {"metric", r.metric}};
    j["interface"] = r.interface ? Json(*r.interface) : Json();
    return j;
}

// A non-object entry, or one with missing fields, gives empty strings, metric 0 and no interface.
Route route_from_json(const Json& j) {
    Route r;
    if (!j.is_object()) return r;
    r.destination = j.value("destination", "");
    r.mask = j.value("mask", "");
    r.gateway = j.value("gateway", "");
    r.metric = j.value("metric", 0);
    if (j.contains("interface") && j["interface"].is_number_integer()) r.interface = j["interface"].get<int>();
    return r;
}

// A routes.json that is not an array reads as an empty table.
std::vector<Route> routes(const fs::path& dir) {
    StateLock lock(dir);
    const Json table = load(dir, "routes.json", Json::array());
    std::vector<Route> out;
    if (table.is_array()) {
        for (const auto& j : table) out.push_back(route_from_json(j));
    }
    return out;
}

void set_routes(const fs::path& dir, const std::vector<Route>& table) {
    StateLock lock(dir);
    Json j = Json::array();
    for (const auto& r : table) j.push_back(route_to_json(r));
    save(dir, "routes.json", j);
}

void set_windows_version(const fs::path& dir, std::string_view version) {
    StateLock lock(dir);
    save(dir, "windows-version.json", std::string(version));
}

// A missing or non-string file gives kDefaultWindowsVersion.
std::string windows_version(const fs::path& dir) {
    StateLock lock(dir);
    const Json v = load(dir, "windows-version.json", std::string(kDefaultWindowsVersion));
    return v.is_string() ? v.get<std::string>() : std::string(kDefaultWindowsVersion);
}

void set_core_mode(const fs::path& dir, std::string_view mode) {
    StateLock lock(dir);
    save(dir, "core-mode.json", std::string(mode));
}

// A missing or non-string file gives "real".
std::string core_mode(const fs::path& dir) {
    StateLock lock(dir);
    const Json v = load(dir, "core-mode.json", std::string("real"));
    return v.is_string() ? v.get<std::string>() : std::string("real");
}

// An unreadable current directory, for example one that was removed, gives an empty string.
std::string current_dir_text() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    return ec ? std::string() : cwd.string();
}

}  // namespace lv::winsim
