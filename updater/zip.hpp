#pragma once
// A reader for the ZIP archives an update package may be: the central directory (ZIP64 included,
// archives spanning several disks refused) and each entry's stored bytes, read from memory.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "updater/error.hpp"

namespace lv::updater {

struct ZipEntry {
    std::string name;  // UTF-8 (names not flagged as UTF-8 are read as code page 437)
    std::uint16_t made_by = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t header_offset = 0;  // of the local header, from the start of the bytes
    std::uint32_t external_attributes = 0;

    bool encrypted() const { return flags & 1; }
    bool is_dir() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
    // A Unix symbolic link: made on Unix, with the link type in its mode.
    bool is_symlink() const { return (made_by >> 8) == 3 && ((external_attributes >> 16) & 0170000) == 0120000; }
    std::uint32_t unix_mode() const { return (made_by >> 8) == 3 ? (external_attributes >> 16) & 07777 : 0; }
};

std::expected<std::vector<ZipEntry>, UpdateError> read_zip_directory(std::span<const std::uint8_t> zip);

// The entry's stored bytes, checked against its CRC-32. Only entries stored without compression and
// without encryption can be read.
std::expected<std::span<const std::uint8_t>, UpdateError> read_zip_entry(std::span<const std::uint8_t> zip,
                                                                         const ZipEntry& entry);

}  // namespace lv::updater
