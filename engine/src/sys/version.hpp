#pragma once
// Semantic Versioning 2.0.0 texts: the program's own version and the versions an update offers,
// read with the exact failure messages the update texts show.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lv::sys {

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

}  // namespace lv::sys
