#pragma once
// Release versions (Semantic Versioning 2.0.0 texts) and publication dates (RFC 3339 date-times) of the
// update manifest, read with the exact failure messages the update texts show.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lv::update {

struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // pre-release identifiers joined by ".", empty when none
    std::string build;  // build metadata identifiers joined by ".", empty when none
};

std::expected<Version, std::string> read_version_text(std::string_view text);
std::string write_version_text(const Version& version);

// Semantic Versioning precedence, then build metadata as the last tie-break (none < some).
int compare_versions(const Version& a, const Version& b);
inline bool version_is_newer(const Version& candidate, const Version& running) {
    return compare_versions(candidate, running) > 0;
}

struct PublicationMoment {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    std::uint32_t nanosecond = 0;
    int offset_minutes = 0;  // east of UTC, signed
};

std::expected<PublicationMoment, std::string> read_publication_date(std::string_view text);

// A character as the version messages show it: between single quotes, control characters,
// the quote and the backslash escaped.
std::string quote_char(char32_t c);

}  // namespace lv::update
