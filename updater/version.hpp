#pragma once
// Release versions (Semantic Versioning 2.0.0 texts) and publication dates (RFC 3339 date-times) of the
// update manifest, read with the exact failure messages the update texts show.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/src/sys/version.hpp"

namespace lv::updater {

// The Semantic Versioning reader is the shared one; the update texts use it under these names.
using sys::compare_versions;
using sys::read_version_text;
using sys::Version;
using sys::version_is_newer;
using sys::write_version_text;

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

}  // namespace lv::updater
