#include "updater/package_folder.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "engine/src/sys/process.hpp"
#include "updater/platform.hpp"
#include "updater/zip.hpp"

namespace lv::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kInvalidPath = "invalid Zip archive: Invalid file path";
constexpr std::string_view kInvalidLink = "invalid Zip archive: Invalid symbolic link target";
constexpr int kMaxLinkHops = 40;

std::unexpected<UpdateError> io_error() { return fail("i/o error"); }

std::string random_suffix() {
    static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    if (sodium_init() < 0) return "000000";
    std::string out;
    for (int i = 0; i < 6; ++i) out += kChars[randombytes_uniform(static_cast<std::uint32_t>(kChars.size()))];
    return out;
}

using Parts = std::vector<std::string>;

// Splits on both separators, as the Windows paths the archive is meant for do.
Parts split(std::string_view s) {
    Parts out;
    std::string cur;
    for (char c : s) {
        if (c == '/' || c == '\\') {
            out.push_back(std::move(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(std::move(cur));
    return out;
}

bool rooted(std::string_view s) {
    if (!s.empty() && (s[0] == '/' || s[0] == '\\')) return true;
    return s.size() >= 2 && s[1] == ':' && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

// A part that names a drive or a stream ("D:.", "a:b") or has a root of its own: on Windows a path
// joined with it leaves the folder ("x" / "D:." is the current folder of drive D:).
bool unsafe_part(const std::string& part) {
    return part.find(':') != std::string::npos || fs::u8path(part).has_root_path();
}

// Lexical normalisation inside the folder: "." dropped, ".." takes back the part before it. None when
// the name holds a NUL, is rooted, has an unsafe part, or climbs above the start.
std::optional<Parts> normalise(Parts base, std::string_view name) {
    if (name.find('\0') != std::string_view::npos || rooted(name)) return std::nullopt;
    for (auto& part : split(name)) {
        if (part.empty() || part == ".") continue;
        if (unsafe_part(part)) return std::nullopt;
        if (part == "..") {
            if (base.empty()) return std::nullopt;
            base.pop_back();
        } else {
            base.push_back(part);
        }
    }
    return base;
}

std::string join(const Parts& p) {
    std::string out;
    for (const auto& s : p) out += (out.empty() ? "" : "/") + s;
    return out;
}

fs::path under(const fs::path& folder, const Parts& p) {
    fs::path out = folder;
    for (const auto& s : p) out /= fs::u8path(s);
    return out;
}

// Where a path inside the folder really leads once the archive's own links are followed, the way the
// file system will follow them. None when any step leaves the folder or the links loop.
std::optional<Parts> resolve(const std::map<std::string, std::string>& links, Parts start, std::string_view rest) {
    Parts cur = std::move(start);
    std::vector<std::string> todo;
    for (auto& part : split(rest)) todo.push_back(part);
    std::reverse(todo.begin(), todo.end());
    int hops = 0;
    while (!todo.empty()) {
        std::string part = std::move(todo.back());
        todo.pop_back();
        if (part.empty() || part == ".") continue;
        if (unsafe_part(part)) return std::nullopt;
        if (part == "..") {
            if (cur.empty()) return std::nullopt;
            cur.pop_back();
            continue;
        }
        cur.push_back(part);
        auto link = links.find(join(cur));
        if (link == links.end()) continue;
        if (++hops > kMaxLinkHops || rooted(link->second) || link->second.find('\0') != std::string::npos)
            return std::nullopt;
        cur.pop_back();
        auto target = split(link->second);
        for (auto it = target.rbegin(); it != target.rend(); ++it) todo.push_back(*it);
    }
    return cur;
}

// The last word on a place before anything is written there: the full path the system makes of it
// (on Windows the one every file call makes) lies below the folder's own.
bool below(const fs::path& root, const fs::path& path) {
    std::error_code ec;
    const fs::path full = fs::absolute(path, ec).lexically_normal();
    if (ec) return false;
    const fs::path rel = full.lexically_relative(root);
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

// Written under a name of its own beside its place and renamed only once whole: a write cut short,
// also by the end of the process (a second hand-over's start), never stays under the file's name.
std::error_code write_whole(const fs::path& path, std::span<const std::uint8_t> data, unsigned mode) {
    fs::path part = path;
    part += "." + random_suffix() + ".part";
    if (auto ec = platform::write_new_file(part, data)) return ec;
    std::error_code ec;
    if (mode) fs::permissions(part, static_cast<fs::perms>(mode), fs::perm_options::replace, ec);
    if (!ec) fs::rename(part, path, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(part, ignored);
    }
    return ec;
}

std::string as_text(std::span<const std::uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

}  // namespace

std::string quote_path(const fs::path& path) {
    std::string out = "\"";
    for (char c : lv::sys::path_text(path)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::expected<fs::path, UpdateError> make_package_folder(std::string_view app_name, std::string_view version,
                                                         const fs::path& temp) {
    const fs::path base = fs::absolute(temp);
    for (int attempt = 0; attempt < 65536; ++attempt) {
        fs::path dir = base / fs::u8path(fmt::format("{}-{}-updater-{}", app_name, version, random_suffix()));
        std::error_code ec;
        if (fs::create_directory(dir, ec)) return dir;
        if (!ec || ec == std::errc::file_exists) continue;
        return fail(platform::system_error_text(ec) + " at path " + quote_path(dir));
    }
    return fail("too many temporary files exist at path " + quote_path(base));
}

std::expected<InstallerRecord, UpdateError> write_package_file(std::span<const std::uint8_t> package,
                                                               std::string_view app_name, std::string_view version,
                                                               std::string_view suffix, const fs::path& temp) {
    auto dir = make_package_folder(app_name, version, temp);
    if (!dir) return std::unexpected(dir.error());
    fs::path file = *dir / fs::u8path(fmt::format("{}-{}-installer{}", app_name, version, suffix));
    if (auto ec = write_whole(file, package, 0))
        return fail(platform::system_error_text(ec) + " at path " + quote_path(file));
    InstallerRecord rec;
    rec.type = suffix == ".msi" ? InstallerType::Msi : InstallerType::Nsis;
    // UTF-8 whatever the system's code page: the path goes to the installer start as UTF-16.
    const std::string text = lv::sys::path_text(file);
    rec.path = rec.type == InstallerType::Msi ? "\"" + text + "\"" : text;
    rec.removal.emplace(file);
    return rec;
}

std::expected<void, UpdateError> extract_zip_into(std::span<const std::uint8_t> zip, const fs::path& folder) {
    auto entries = read_zip_directory(zip);
    if (!entries) return std::unexpected(entries.error());

    // Every link the archive holds, so a link's target is judged with all the others in place. A folder
    // entry is made as a folder whatever its mode says, and of two links at one place only the first
    // could be made.
    std::map<std::string, std::string> links;
    for (const auto& e : *entries) {
        if (!e.is_symlink() || e.is_dir()) continue;
        auto where = normalise({}, e.name);
        auto data = read_zip_entry(zip, e);
        if (where && !where->empty() && data) links.emplace(join(*where), as_text(*data));
    }

    struct PendingLink {
        fs::path at;
        std::string target;
    };
    std::vector<PendingLink> pending;
    std::error_code root_ec;
    const fs::path root = fs::absolute(folder, root_ec).lexically_normal();
    if (root_ec) return io_error();
    for (const auto& e : *entries) {
        if (e.encrypted()) return fail("unsupported Zip archive: Password required to decrypt file");
        if (e.method != 0) return fail("unsupported Zip archive: Compression method not supported");
        auto where = normalise({}, e.name);
        if (!where) return fail(std::string(kInvalidPath));
        if (e.is_dir() && where->empty()) continue;  // the folder itself
        if (where->empty() || !below(root, under(folder, *where))) return fail(std::string(kInvalidPath));
        if (e.is_dir()) {
            std::error_code ec;
            fs::create_directories(under(folder, *where), ec);
            if (ec) return io_error();
            continue;
        }
        auto data = read_zip_entry(zip, e);
        if (!data) return std::unexpected(data.error());
        if (e.is_symlink()) {
            // Links are made only after every file, and only when both the plain reading of the target
            // and the one that follows the archive's other links stay inside the folder. A link inside a
            // linked folder is refused: where it would really lie depends on links judged after it.
            std::string target = as_text(*data);
            Parts parent(where->begin(), where->end() - 1);
            for (std::size_t n = 1; n <= parent.size(); ++n)
                if (links.contains(join(Parts(parent.begin(), parent.begin() + static_cast<std::ptrdiff_t>(n)))))
                    return fail(std::string(kInvalidLink));
            if (!normalise(parent, target) || !resolve(links, parent, target)) return fail(std::string(kInvalidLink));
            pending.push_back({under(folder, *where), target});
            continue;
        }
        fs::path path = under(folder, *where);
        std::error_code ec;
        fs::create_directories(path.parent_path(), ec);
        if (ec) return io_error();
        if (write_whole(path, *data, e.unix_mode() & 0777)) return io_error();
    }
    // Each link's place must still be free once every link's folder exists; then the links made are
    // exactly the ones judged above.
    std::set<fs::path> places;
    for (const auto& link : pending) {
        std::error_code ec;
        fs::create_directories(link.at.parent_path(), ec);
        if (ec) return io_error();
    }
    for (const auto& link : pending) {
        std::error_code ec;
        if (!places.insert(link.at).second || fs::symlink_status(link.at, ec).type() != fs::file_type::not_found)
            return io_error();
    }
    std::vector<fs::path> made;
    bool failed = false;
    for (const auto& link : pending) {
        std::error_code ec;
        fs::create_symlink(fs::u8path(link.target), link.at, ec);
        if (ec) {
            failed = true;
            break;
        }
        made.push_back(link.at);
    }
    // The file system has the last word: a link that really leads out of the folder goes again.
    std::error_code ec;
    const fs::path real_root = fs::canonical(folder, ec);
    bool outside = false;
    for (const auto& at : made) {
        std::error_code link_ec;
        const fs::path real = ec ? fs::path() : fs::weakly_canonical(at, link_ec);
        auto rel = real.lexically_relative(real_root);
        if (ec || link_ec || rel.empty() || *rel.begin() == "..") {
            fs::remove(at, link_ec);
            outside = true;
        }
    }
    if (failed) return io_error();
    if (outside) return fail(std::string(kInvalidLink));
    return {};
}

std::expected<InstallerRecord, UpdateError> extract_package_archive(std::span<const std::uint8_t> package,
                                                                    std::string_view app_name,
                                                                    std::string_view version, const fs::path& temp) {
    auto dir = make_package_folder(app_name, version, temp);
    if (!dir) return std::unexpected(dir.error());
    if (auto done = extract_zip_into(package, *dir); !done) return std::unexpected(done.error());

    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (ec) return fail(platform::system_error_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return fail(platform::system_error_text(ec));
        std::string name = lv::sys::path_text(it->path().filename());
        bool exe = name.ends_with(".exe"), msi = name.ends_with(".msi");
        if (!exe && !msi) continue;
        // A folder named like an installer would be opened, not run, and the program would end as if
        // the update had started.
        std::error_code type_ec;
        if (!fs::is_regular_file(it->path(), type_ec)) continue;
        InstallerRecord rec;
        rec.type = msi ? InstallerType::Msi : InstallerType::Nsis;
        const std::string text = lv::sys::path_text(it->path());
        rec.path = msi ? "\"" + text + "\"" : text;
        return rec;
    }
    if (ec) return fail(platform::system_error_text(ec));
    return fail("binary for the current target not found in the archive");
}

}  // namespace lv::updater
