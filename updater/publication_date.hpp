#pragma once
// The publication dates (RFC 3339 date-times) of the update manifest, read with the exact failure
// messages the update texts show. Its release versions are Semantic Versioning texts, read by the
// shared reader (engine/src/sys/version.hpp).
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace lv::updater {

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
