/*
 * Parses a ZIP archive held entirely in memory: find_end locates the classic or ZIP64 end record
 * and works out where the central directory starts. It also computes any shift caused by bytes
 * placed in front of the archive. read_zip_directory walks the directory headers into ZipEntry
 * values with UTF-8 names, 64-bit sizes and absolute local-header offsets, then rejects archives
 * whose entries share bytes. read_zip_entry takes one of those entries and returns a view of its
 * stored data, without copying, after checking the CRC-32 with zlib. Every multi-byte field is
 * read little-endian through Reader, and positions are checked with fits before a read that could
 * run past the end.
 */
#include "updater/zip.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <optional>
#include <string_view>

#include <zlib.h>

#include "engine/src/sys/text.hpp"

namespace lv::updater {

namespace {

constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;
constexpr std::uint32_t kZip64EndSig = 0x06064b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;

std::unexpected<UpdateError> invalid(std::string_view reason) {
    return std::unexpected(UpdateError{"invalid Zip archive: " + std::string(reason)});
}
std::unexpected<UpdateError> unsupported(std::string_view reason) {
    return std::unexpected(UpdateError{"unsupported Zip archive: " + std::string(reason)});
}
std::unexpected<UpdateError> io_error() { return std::unexpected(UpdateError{"i/o error"}); }

struct Reader {
    std::span<const std::uint8_t> data;
    // Subtracting instead of adding keeps the check free of overflow: at near UINT64_MAX with any
    // len fails rather than wrapping around to a small sum.
    bool fits(std::uint64_t at, std::uint64_t len) const { return at <= data.size() && len <= data.size() - at; }
    std::uint16_t u16(std::uint64_t at) const {
        // Fields are little-endian: the byte at at is the low one. Wider reads are built from two
        // halves of the next narrower read.
        return static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t at) const {
        return static_cast<std::uint32_t>(u16(at)) | (static_cast<std::uint32_t>(u16(at + 2)) << 16);
    }
    std::uint64_t u64(std::uint64_t at) const {
        return static_cast<std::uint64_t>(u32(at)) | (static_cast<std::uint64_t>(u32(at + 4)) << 32);
    }
};

// Code page 437, the ZIP default for names not flagged as UTF-8: bytes 0x80 to 0xFF.
constexpr std::array<char16_t, 128> kCp437 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

std::string cp437_to_utf8(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (std::uint8_t b : bytes) {
        // Bytes below 0x80 are ASCII and pass through unchanged; only the upper half goes through
        // the table.
        char32_t c = b < 0x80 ? b : kCp437[b - 0x80];
        // Every table value is a char16_t, so UTF-8 needs at most three bytes; the fourth-byte
        // form is never needed here.
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

struct End {
    std::uint64_t entries = 0;
    std::uint64_t cd_size = 0;
    std::uint64_t cd_start = 0;  // absolute position in the bytes
    std::uint64_t shift = 0;     // bytes in front of the archive's own start
};

// Returns the directory's position already moved by the front shift, so callers can index the
// buffer with it directly.
std::expected<End, UpdateError> find_end(const Reader& r) {
    const std::uint64_t n = r.data.size();
    // 22 bytes is the smallest possible end record, one with an empty comment.
    if (n < 22) return invalid("Could not find central directory end");
    std::optional<std::uint64_t> eocd;
    // The end record may be followed by a comment of up to 65535 bytes, so the search covers only
    // that window. For example, with n - 22 = 70000 it scans positions 70000 down to 4465.
    const std::uint64_t lowest = n - 22 > 65535 ? n - 22 - 65535 : 0;
    // Scans backwards so the record closest to the end wins, starting at n - 22, the last place a
    // whole record fits.
    for (std::uint64_t pos = n - 22 + 1; pos-- > lowest;) {
        if (r.u32(pos) == kEndSig) {
            eocd = pos;
            break;
        }
    }
    if (!eocd) return invalid("Could not find central directory end");
    const std::uint64_t e = *eocd;
    std::uint16_t disk = r.u16(e + 4), cd_disk = r.u16(e + 6);
    std::uint64_t on_disk = r.u16(e + 8), entries = r.u16(e + 10);
    std::uint64_t cd_size = r.u32(e + 12), cd_offset = r.u32(e + 16);

    // ZIP64: the locator sits right before the classic end record.
    if (e >= 20 && r.u32(e - 20) == kZip64LocatorSig) {
        const std::uint64_t loc = e - 20;
        std::uint64_t record_offset = r.u64(loc + 8);
        // The locator's disk fields must describe a single disk.
        if (r.u32(loc + 4) != 0 || r.u32(loc + 16) > 1)
            return unsupported("Support for multi-disk files is not implemented");
        // The record is where the locator says, or (for an archive with data in front) right before it.
        std::optional<std::uint64_t> record;
        // Accepting a record found just before the locator handles archives whose stored offsets
        // ignore a prefix in front of them.
        if (r.fits(record_offset, 56) && r.u32(record_offset) == kZip64EndSig) record = record_offset;
        else if (loc >= 56 && r.u32(loc - 56) == kZip64EndSig) record = loc - 56;
        if (!record || *record < record_offset || !r.fits(*record, 56))
            return invalid("Invalid ZIP64 end of central directory record");
        // For example, if the locator says 5000 but the record sits at 6000, every stored offset
        // is 1000 bytes short.
        const std::uint64_t shift = *record - record_offset;
        const std::uint64_t z = *record;
        // Both disk numbers must be zero, and the entries on this disk must equal the total.
        if (r.u32(z + 16) != 0 || r.u32(z + 20) != 0 || r.u64(z + 24) != r.u64(z + 32))
            return unsupported("Support for multi-disk files is not implemented");
        entries = r.u64(z + 32);
        cd_size = r.u64(z + 40);
        cd_offset = r.u64(z + 48);
        // The shifted directory must lie inside the buffer and end no later than the ZIP64 record
        // itself.
        if (cd_offset > UINT64_MAX - shift || !r.fits(cd_offset + shift, cd_size) || cd_offset + shift + cd_size > z)
            return invalid("Invalid central directory size or offset");
        return End{entries, cd_size, cd_offset + shift, shift};
    }
    if (disk != 0 || cd_disk != 0 || on_disk != entries)
        return unsupported("Support for multi-disk files is not implemented");
    // Without ZIP64 all fields are at most 32 bits, so this sum cannot overflow 64 bits.
    if (cd_size + cd_offset > e) return invalid("Invalid central directory size or offset");
    // Data in front of the archive (a self-extracting stub) moves every offset by the same amount.
    return End{entries, cd_size, e - cd_size, e - cd_size - cd_offset};
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// Entries whose local header and data share bytes: a directory naming one entry many times would
// write its data as often, from an archive of the size of one.
bool overlapping(const Reader& r, const std::vector<ZipEntry>& entries) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
    spans.reserve(entries.size());
    for (const auto& z : entries) {
        std::uint64_t end = add_saturating(z.header_offset, 30);
        // The local header's own name and extra lengths decide where its data starts. With header
        // 0, name 10, extra 4 and 100 compressed bytes, the span is [0, 144).
        if (r.fits(z.header_offset, 30)) end += r.u16(z.header_offset + 26) + r.u16(z.header_offset + 28);
        spans.emplace_back(z.header_offset, add_saturating(end, z.compressed_size));
    }
    std::sort(spans.begin(), spans.end());
    std::uint64_t reached = 0;
    for (const auto& [begin, end] : spans) {
        // After sorting by start, an entry that begins before the furthest end seen so far
        // overlaps. A repeated offset is caught because each span is at least 30 bytes long.
        if (begin < reached) return true;
        reached = std::max(reached, end);
    }
    return false;
}

}  // namespace

// Fails on the first malformed header; on success the entries come back in directory order.
std::expected<std::vector<ZipEntry>, UpdateError> read_zip_directory(std::span<const std::uint8_t> zip) {
    Reader r{zip};
    auto end = find_end(r);
    if (!end) return std::unexpected(end.error());
    std::vector<ZipEntry> entries;
    // Each central header takes at least 46 bytes, so a count larger than the directory could hold
    // is refused before reserve allocates for it.
    if (end->entries > end->cd_size / 46 + 1) return invalid("Invalid central directory size or offset");
    entries.reserve(static_cast<std::size_t>(end->entries));
    std::uint64_t pos = end->cd_start;
    const std::uint64_t limit = end->cd_start + end->cd_size;
    for (std::uint64_t i = 0; i < end->entries; ++i) {
        if (pos + 46 > limit || r.u32(pos) != kCentralSig) return invalid("Invalid Central Directory header");
        ZipEntry z;
        z.made_by = r.u16(pos + 4);
        z.flags = r.u16(pos + 8);
        z.method = r.u16(pos + 10);
        z.crc32 = r.u32(pos + 16);
        z.compressed_size = r.u32(pos + 20);
        z.uncompressed_size = r.u32(pos + 24);
        std::uint64_t name_len = r.u16(pos + 28), extra_len = r.u16(pos + 30), comment_len = r.u16(pos + 32);
        std::uint16_t disk_start = r.u16(pos + 34);
        z.external_attributes = r.u32(pos + 38);
        z.header_offset = r.u32(pos + 42);
        const std::uint64_t name_at = pos + 46, extra_at = name_at + name_len;
        const std::uint64_t next = extra_at + extra_len + comment_len;
        if (next > limit) return invalid("Invalid Central Directory header");
        auto name = zip.subspan(name_at, name_len);
        // General-purpose flag bit 11 marks the name as UTF-8.
        if (z.flags & (1u << 11))
            z.name = lv::sys::utf8_lossy({reinterpret_cast<const char*>(name.data()), name.size()});
        else z.name = cp437_to_utf8(name);

        // ZIP64 extended information: the 64-bit values, in this order, of the fields that overflowed.
        for (std::uint64_t x = extra_at; x + 4 <= extra_at + extra_len;) {
            std::uint16_t id = r.u16(x), len = r.u16(x + 2);
            // A field running past the extra area ends the scan; the fields read so far still
            // count.
            if (x + 4 + len > extra_at + extra_len) break;
            // Only ZIP64 fields (id 1) are read; other fields are skipped by their length.
            if (id == 0x0001) {
                std::uint64_t f = x + 4, fend = f + len;
                auto take = [&](std::uint64_t& v) {
                    if (f + 8 > fend) return false;
                    v = r.u64(f);
                    f += 8;
                    return true;
                };
                // A value is present in the field only if its 32-bit slot is all ones, and the
                // values appear in this order. A missing one makes the archive invalid.
                if ((z.uncompressed_size == 0xFFFFFFFF && !take(z.uncompressed_size)) ||
                    (z.compressed_size == 0xFFFFFFFF && !take(z.compressed_size)) ||
                    (z.header_offset == 0xFFFFFFFF && !take(z.header_offset)))
                    return invalid("Invalid ZIP64 extra field");
                // The disk number comes after the three 64-bit values and is 4 bytes wide.
                if (disk_start == 0xFFFF) {
                    if (f + 4 > fend) return invalid("Invalid ZIP64 extra field");
                    if (r.u32(f) != 0) return unsupported("Support for multi-disk files is not implemented");
                    disk_start = 0;
                }
            }
            x += 4 + len;
        }
        if (disk_start != 0) return unsupported("Support for multi-disk files is not implemented");
        // Offsets in the directory count from the archive's own start.
        if (z.header_offset > UINT64_MAX - end->shift) return invalid("Invalid Central Directory header");
        // Turns the offset into an absolute position in the buffer, as read_zip_entry expects.
        z.header_offset += end->shift;
        entries.push_back(std::move(z));
        pos = next;
    }
    if (overlapping(r, entries)) return invalid("Overlapping entries");
    return entries;
}

std::expected<std::span<const std::uint8_t>, UpdateError> read_zip_entry(std::span<const std::uint8_t> zip,
                                                                         const ZipEntry& entry) {
    // Flag bit 0 marks the entry as encrypted.
    if (entry.encrypted()) return unsupported("Password required to decrypt file");
    if (entry.method != 0) return unsupported("Compression method not supported");
    Reader r{zip};
    // A header outside the buffer is reported as an i/o error rather than as an invalid archive.
    if (!r.fits(entry.header_offset, 30)) return io_error();
    if (r.u32(entry.header_offset) != kLocalSig) return invalid("Invalid local file header");
    // The local header's name and extra lengths can differ from the directory's, so the data
    // position is taken from the local header.
    std::uint64_t data_at = entry.header_offset + 30 + r.u16(entry.header_offset + 26) + r.u16(entry.header_offset + 28);
    // Stored data has equal sizes; any other entry, or data running past the buffer, is an i/o
    // error.
    if (entry.compressed_size != entry.uncompressed_size || !r.fits(data_at, entry.compressed_size)) return io_error();
    auto data = zip.subspan(data_at, entry.compressed_size);
    // crc32_z with a null buffer yields zlib's starting value, which the next call continues from.
    uLong crc = crc32_z(0L, Z_NULL, 0);
    crc = crc32_z(crc, data.data(), data.size());
    if (crc != entry.crc32) return io_error();
    return data;
}

}  // namespace lv::updater
