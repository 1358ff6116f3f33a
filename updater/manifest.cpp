/*
 * Reads the JSON release manifest into an UpdateManifest and settles a check with it. The manifest
 * may be an object or a six-element array. Every member goes through read_member into a Fields
 * record, which is then checked for a version and for either a platform table or a single url with
 * its signature. select_platform_download picks the entry for this program's target, arch and
 * installer kind. finish_check turns a newer version into an AvailableUpdate that owns the
 * facility.
 */
#include "updater/manifest.hpp"

#include <fmt/format.h>

#include "engine/src/sys/json_type.hpp"
#include "engine/src/sys/quote.hpp"
#include "net/url.hpp"

namespace lv::updater {

namespace {

using lv::sys::Json;

// These describe the expected shape and are put into the type and length error texts.
constexpr std::string_view kManifestRecord = "an update manifest";
constexpr std::string_view kManifestRecordLength = "an update manifest with 6 elements";
constexpr std::string_view kPlatformRecord = "a platform entry";
constexpr std::string_view kPlatformRecordLength = "a platform entry with 2 elements";
constexpr std::string_view kString = "a string";
constexpr std::string_view kUrl = "a string representing an URL";

std::unexpected<UpdateError> wrong_type(const Json& v, std::string_view wanted) {
    return fail(lv::sys::invalid_json_type(v, wanted));
}

// Any non-string value, null included, fails with the expected kind named in the text.
std::expected<std::string, UpdateError> read_string(const Json& v) {
    if (!v.is_string()) return wrong_type(v, kString);
    return v.get<std::string>();
}

std::expected<std::optional<std::string>, UpdateError> read_optional_string(const Json& v) {
    // Null stands for an absent value and yields an empty optional rather than an error.
    if (v.is_null()) return std::optional<std::string>();
    auto s = read_string(v);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string>(*s);
}

std::expected<std::string, UpdateError> read_url(const Json& v) {
    if (!v.is_string()) return wrong_type(v, kUrl);
    const auto& text = v.get_ref<const std::string&>();
    auto url = lv::net::parse_url(text);
    if (!url) return fail(fmt::format("{}: {}", url.error(), lv::sys::quote_text(text)));
    // The URL is stored in its serialised form, not as the manifest wrote it.
    return url->href();
}

std::expected<sys::Version, UpdateError> read_version(const Json& v) {
    if (!v.is_string()) return wrong_type(v, kString);
    std::string_view text = v.get_ref<const std::string&>();
    while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
    auto version = sys::read_version_text(text);
    if (!version) return fail(version.error());
    return *version;
}

std::expected<PlatformDownload, UpdateError> read_platform_entry(const Json& v) {
    std::optional<std::string> url, signature;
    if (v.is_array()) {
        // Each present element is read before the length is judged, so a bad URL in a one-element
        // array is reported instead of the short length.
        if (v.size() >= 1) {
            auto u = read_url(v[0]);
            if (!u) return std::unexpected(u.error());
            url = *u;
        }
        if (v.size() >= 2) {
            auto s = read_string(v[1]);
            if (!s) return std::unexpected(s.error());
            signature = *s;
        }
        if (v.size() < 2) return fail(fmt::format("invalid length {}, expected {}", v.size(), kPlatformRecordLength));
        // Surplus elements are judged once the record's own have been read.
        if (v.size() > 2) return fail(fmt::format("invalid length {}, expected fewer elements in array", v.size()));
    } else if (v.is_object()) {
        // Keys other than url and signature are ignored.
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key() == "signature") {
                auto s = read_string(it.value());
                if (!s) return std::unexpected(s.error());
                signature = *s;
            } else if (it.key() == "url") {
                auto u = read_url(it.value());
                if (!u) return std::unexpected(u.error());
                url = *u;
            }
        }
        // url is checked first, so an entry lacking both fields reports the missing url.
        if (!url) return fail("missing field `url`");
        if (!signature) return fail("missing field `signature`");
    } else {
        return wrong_type(v, kPlatformRecord);
    }
    return PlatformDownload{*url, *signature};
}

std::expected<std::map<std::string, PlatformDownload>, UpdateError> read_platforms(const Json& v) {
    if (!v.is_object()) return wrong_type(v, "a map");
    std::map<std::string, PlatformDownload> table;
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto entry = read_platform_entry(it.value());
        if (!entry) return std::unexpected(entry.error());
        table.emplace(it.key(), std::move(*entry));
    }
    return table;
}

// Each member as read, absent until its key is seen; read_update_manifest checks which ones are
// present before building the manifest.
struct Fields {
    std::optional<sys::Version> version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::optional<std::map<std::string, PlatformDownload>> platforms;
    std::optional<std::string> url;
    std::optional<std::string> signature;
};

// One member, by the name the tables know; unknown names are skipped without a look at their value.
std::expected<void, UpdateError> read_member(Fields& f, std::string_view key, const Json& v) {
    if (key == "version" || key == "name") {
        // version and name fill the same field, so an object giving both fails.
        if (f.version) return fail("duplicate field `version`");
        auto version = read_version(v);
        if (!version) return std::unexpected(version.error());
        f.version = *version;
    } else if (key == "notes" || key == "pub_date" || key == "signature") {
        // An explicit null clears what an earlier key set, and a string replaces it.
        auto s = read_optional_string(v);
        if (!s) return std::unexpected(s.error());
        (key == "notes" ? f.notes : key == "pub_date" ? f.pub_date : f.signature) = *s;
    } else if (key == "url") {
        // A null url or platforms is skipped and leaves the field as it was.
        if (v.is_null()) return {};
        auto u = read_url(v);
        if (!u) return std::unexpected(u.error());
        f.url = *u;
    } else if (key == "platforms") {
        if (v.is_null()) return {};
        auto p = read_platforms(v);
        if (!p) return std::unexpected(p.error());
        f.platforms = std::move(*p);
    }
    return {};
}

}  // namespace

std::expected<UpdateManifest, UpdateError> read_update_manifest(const Json& value) {
    Fields f;
    if (value.is_array()) {
        static constexpr std::string_view kOrder[] = {"version", "notes", "pub_date", "platforms", "url", "signature"};
        // Positions map to the six names in order. At most six elements are read, and all of them
        // before the length is judged, so a type error in an early element is reported before a
        // wrong length.
        for (std::size_t i = 0; i < value.size() && i < 6; ++i) {
            if (auto r = read_member(f, kOrder[i], value[i]); !r) return std::unexpected(r.error());
        }
        if (value.size() < 6) return fail(fmt::format("invalid length {}, expected {}", value.size(), kManifestRecordLength));
        if (value.size() > 6) return fail(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (auto r = read_member(f, it.key(), it.value()); !r) return std::unexpected(r.error());
        }
        // Only version is required here. In the array form, a passing length check already
        // guarantees it, since read_version rejects null.
        if (!f.version) return fail("missing field `version`");
    } else {
        return wrong_type(value, kManifestRecord);
    }

    UpdateManifest m;
    m.version = *f.version;
    m.notes = f.notes;
    if (f.pub_date) {
        auto moment = read_publication_date(*f.pub_date);
        if (!moment) return fail("invalid value for `pub_date`: " + moment.error());
        m.pub_date = *moment;
    }
    // A platform table takes precedence over url and signature. A single download needs both of
    // them, and url is checked first.
    if (f.platforms) {
        m.downloads = std::move(*f.platforms);
    } else {
        if (!f.url) return fail("the `url` field was not set on the updater response");
        if (!f.signature) return fail("the `signature` field was not set on the updater response");
        m.downloads = PlatformDownload{*f.url, *f.signature};
    }
    return m;
}

std::vector<std::string> platform_keys(const UpdateFacility& facility) {
    std::vector<std::string> keys;
    // With no installer kind recorded, only the plain target-arch key is tried.
    if (const auto kind = facility.program.installer_kind)
        keys.push_back(fmt::format("{}-{}-{}", facility.target, facility.arch, installer_kind_text(kind)));
    keys.push_back(fmt::format("{}-{}", facility.target, facility.arch));
    return keys;
}

std::expected<PlatformDownload, UpdateError> select_platform_download(const UpdateManifest& manifest,
                                                                      const UpdateFacility& facility) {
    auto keys = platform_keys(facility);
    // A single download serves every platform, so no key is looked up.
    if (const auto* one = std::get_if<PlatformDownload>(&manifest.downloads)) return *one;
    const auto& table = std::get<std::map<std::string, PlatformDownload>>(manifest.downloads);
    // Keys are tried in the order platform_keys gives, the most specific first.
    for (const auto& key : keys) {
        if (auto it = table.find(key); it != table.end()) return it->second;
    }
    std::string list;
    for (const auto& key : keys) list += (list.empty() ? "" : ", ") + lv::sys::quote_text(key);
    // The text lists every key that was tried, each passed through quote_text and separated by
    // commas.
    return fail(fmt::format("None of the fallback platforms `[{}]` were found in the response `platforms` object", list));
}

std::expected<std::optional<AvailableUpdate>, UpdateError> finish_check(const UpdateManifest& manifest,
                                                                        const Json& value,
                                                                        UpdateFacility facility) {
    const bool newer = sys::version_is_newer(manifest.version, facility.program.running_version);
    // The download is chosen before the version counts, so a manifest with no entry for this
    // platform fails the check even when it offers nothing newer.
    auto download = select_platform_download(manifest, facility);
    if (!download) return std::unexpected(download.error());
    // A release that is not newer than the running one offers nothing.
    if (!newer) return std::optional<AvailableUpdate>();
    AvailableUpdate u;
    u.version = sys::write_version_text(manifest.version);
    u.current_version = sys::write_version_text(facility.program.running_version);
    u.notes = manifest.notes;
    u.pub_date = manifest.pub_date;
    u.download_url = download->url;
    u.signature = download->signature;
    // The parsed manifest JSON is kept alongside the fields read from it.
    u.manifest = value;
    u.facility = std::move(facility);
    return std::optional<AvailableUpdate>(std::move(u));
}

}  // namespace lv::updater
