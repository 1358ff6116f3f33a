/*
 * Reads the `updater` configuration object into UpdateSettings and turns settings plus program
 * facts into an UpdateFacility. The reader maps each accepted key, camelCase or kebab-case, to one
 * canonical name, refuses a name met twice, checks each value's type, skips unknown keys, and
 * after the loop requires `pubkey` and, unless insecure transport is allowed, https endpoints.
 * Every refusal text starts with the same prefix from refuse.
 */
#include "updater/settings.hpp"

#include <set>

#include <fmt/format.h>

#include "engine/src/sys/json_type.hpp"
#include "net/url.hpp"

namespace lv::updater {

namespace {

using lv::sys::Json;

std::unexpected<std::string> refuse(std::string_view reason) {
    return std::unexpected(fmt::format("invalid `updater` configuration: {}", reason));
}

std::unexpected<std::string> wrong_type(std::string_view key, const Json& v, std::string_view wanted) {
    return refuse(fmt::format("`{}`: {}", key, lv::sys::invalid_json_type(v, wanted, lv::sys::JsonFound::Kind)));
}

// A key and its other spelling, tracked so that one met twice (in either spelling) is refused.
struct Keys {
    std::set<std::string> seen;
    // insert reports false for a name already present, so `pubkey` twice, or `installMode` beside
    // `install-mode`, is refused.
    bool first(const std::string& canonical) { return seen.insert(canonical).second; }
};

}  // namespace

std::expected<UpdateSettings, std::string> read_update_settings(const Json& entry) {
    // Anything but an object, null included, is refused here.
    if (!entry.is_object()) return refuse(lv::sys::invalid_json_type(entry, "a map", lv::sys::JsonFound::Kind));
    UpdateSettings s;
    Keys keys;
    bool have_pubkey = false;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
        const std::string& key = it.key();
        const Json& v = it.value();
        std::string canonical;
        // Keys not in this list are skipped without complaint; the two spellings of each dangerous
        // flag share one canonical name.
        if (key == "endpoints" || key == "pubkey" || key == "windows") canonical = key;
        else if (key == "dangerousInsecureTransportProtocol" || key == "dangerous-insecure-transport-protocol")
            canonical = "dangerousInsecureTransportProtocol";
        else if (key == "dangerousAcceptInvalidCerts" || key == "dangerous-accept-invalid-certs")
            canonical = "dangerousAcceptInvalidCerts";
        else if (key == "dangerousAcceptInvalidHostnames" || key == "dangerous-accept-invalid-hostnames")
            canonical = "dangerousAcceptInvalidHostnames";
        else continue;
        // The duplicate test comes before the type test, so a second spelling is refused even when
        // its value is also wrong.
        if (!keys.first(canonical)) return refuse(fmt::format("duplicate field `{}`", canonical));

        if (canonical.starts_with("dangerous")) {
            if (!v.is_boolean()) return wrong_type(canonical, v, "a boolean");
            bool b = v.get<bool>();
            if (canonical == "dangerousInsecureTransportProtocol") s.dangerous_insecure_transport_protocol = b;
            else if (canonical == "dangerousAcceptInvalidCerts") s.dangerous_accept_invalid_certs = b;
            else s.dangerous_accept_invalid_hostnames = b;
        } else if (canonical == "endpoints") {
            if (!v.is_array()) return wrong_type(canonical, v, "a sequence");
            for (const auto& e : v) {
                if (!e.is_string()) return wrong_type(canonical, e, "a string representing an URL");
                auto url = lv::net::parse_url(e.get<std::string>());
                if (!url) return refuse(fmt::format("`endpoints`: {}", url.error()));
                // The parsed URL's serialised form is stored, not the text as given; the first
                // element that fails to parse ends the read. An empty list passes here and is
                // refused by setup_update_facility.
                s.endpoints.push_back(url->href());
            }
        } else if (canonical == "pubkey") {
            if (!v.is_string()) return wrong_type(canonical, v, "a string");
            s.pubkey = v.get<std::string>();
            have_pubkey = true;
        } else if (canonical == "windows") {
            // A null `windows` keeps the defaults, Passive and no arguments, and still counts as
            // seen for the duplicate test.
            if (v.is_null()) continue;
            if (!v.is_object()) return wrong_type(canonical, v, "a map");
            WindowsOptions& w = s.windows;
            Keys wkeys;
            for (auto wi = v.begin(); wi != v.end(); ++wi) {
                std::string wkey;
                if (wi.key() == "installMode" || wi.key() == "install-mode") wkey = "installMode";
                else if (wi.key() == "installerArgs" || wi.key() == "installer-args") wkey = "installerArgs";
                else continue;
                if (!wkeys.first(wkey)) return refuse(fmt::format("duplicate field `{}`", wkey));
                const Json& wv = wi.value();
                if (wkey == "installMode") {
                    if (!wv.is_string()) return wrong_type(wkey, wv, "a string");
                    const auto mode = wv.get<std::string>();
                    // Only the camelCase variant names are accepted.
                    if (mode == "basicUi") w.install_mode = InstallMode::BasicUi;
                    else if (mode == "quiet") w.install_mode = InstallMode::Quiet;
                    else if (mode == "passive") w.install_mode = InstallMode::Passive;
                    else return refuse(fmt::format("unknown variant `{}`, expected one of `basicUi`, `quiet`, `passive`", mode));
                } else {
                    if (!wv.is_array()) return wrong_type(wkey, wv, "a sequence");
                    for (const auto& a : wv) {
                        if (!a.is_string()) return wrong_type(wkey, a, "a string");
                        w.installer_args.push_back(a.get<std::string>());
                    }
                }
            }
        }
    }
    // Checked after the loop, so key order is free; an empty pubkey string passes.
    if (!have_pubkey) return refuse("missing field `pubkey`");
    if (!s.dangerous_insecure_transport_protocol) {
        for (const auto& e : s.endpoints) {
            if (!e.starts_with("https:"))
                return refuse("The configured updater endpoint must use a secure protocol like `https`.");
        }
    }
    return s;
}

std::string_view installer_kind_text(std::optional<InstallerKind> kind) {
    if (!kind) return "unknown";
    switch (*kind) {
        case InstallerKind::Deb: return "deb";
        case InstallerKind::Rpm: return "rpm";
        case InstallerKind::AppImage: return "appimage";
        case InstallerKind::Msi: return "msi";
        case InstallerKind::Nsis: return "nsis";
    }
    // Reached only for a value outside the listed enumerators.
    return "unknown";
}

std::expected<UpdateFacility, UpdateError> setup_update_facility(
    const UpdateSettings& settings, ProgramFacts facts,
    const std::expected<std::filesystem::path, std::string>& executable_path) {
    // Missing endpoints are reported before any problem with the executable path.
    if (settings.endpoints.empty()) return std::unexpected(UpdateError{"Updater does not have any endpoints set."});
    if (!executable_path) return std::unexpected(UpdateError{executable_path.error()});
    const std::filesystem::path& exe = *executable_path;
    // 'app.exe' has no parent, and a root like '/' is its own parent; neither leaves a folder to
    // extract into.
    if (!exe.has_parent_path() || exe.parent_path() == exe)
        return std::unexpected(UpdateError{"Failed to determine updater package extract path."});
    UpdateFacility f;
    f.settings = settings;
    f.program = std::move(facts);
    f.executable_path = exe;
    f.executable_folder = exe.parent_path();
    return f;
}

}  // namespace lv::updater
