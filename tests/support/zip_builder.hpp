/*
 * Writes a ZIP archive in memory from ZipItems. Each item's local header and data go straight into
 * the output, while its central directory entry is built in a separate string that is appended
 * once all items are written. That string is followed by an optional ZIP64 end record and locator,
 * then the classic end record. Offsets are counted from the end of opt.prefix, not from the start
 * of the string, and every field is written little-endian.
 */
#pragma once
// Builds small ZIP archives byte by byte, including the odd ones a package must never get through.
// Cases name only the fields they change.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lv::updater::test {

struct ZipItem {
    std::string name;
    std::string data;
    // The CRC is computed over data as given, so with method 8 it covers the compressed bytes.
    std::uint16_t method = 0;  // 0 stored, 8 deflate (data is then written as given)
    std::uint16_t flags = 0;   // bit 0: encrypted, bit 11: UTF-8 name
    std::optional<std::uint32_t> crc;  // a wrong CRC on purpose
    // A high byte of 3 makes the central entry carry unix_mode in the upper 16 bits of the
    // external attributes; any other high byte writes zero there.
    std::uint16_t made_by = 0x031E;    // Unix, version 3.0
    std::uint32_t unix_mode = 0100644;
    bool symlink = false;  // data is the link's target

    static ZipItem link(std::string name, std::string target) {
        ZipItem i{std::move(name), std::move(target)};
        i.symlink = true;
        // The file type bits of 0120777 mark a symbolic link.
        i.unix_mode = 0120777;
        return i;
    }
};

struct ZipOptions {
    bool zip64 = false;  // sizes and offsets in ZIP64 extra fields, with a ZIP64 end record
    std::string prefix;  // bytes in front of the archive (a self-extracting stub)
    std::uint16_t disk = 0;
    std::string comment;
};

class ZipBuilder {
public:
    static std::string build(const std::vector<ZipItem>& items, const ZipOptions& opt = {}) {
        std::string out = opt.prefix;
        std::string cd;
        const std::size_t base = opt.prefix.size();
        for (const auto& it : items) {
            // A crc that is set replaces the computed one, for cases that must fail the check.
            const std::uint32_t crc = it.crc.value_or(static_cast<std::uint32_t>(
                ::crc32(0, reinterpret_cast<const Bytef*>(it.data.data()), static_cast<uInt>(it.data.size()))));
            // This is the local header's offset from the archive's start: with a 10-byte prefix,
            // the first item still sits at 0.
            const std::uint64_t offset = out.size() - base;
            // With zip64, each 32-bit size becomes 0xFFFFFFFF and the real sizes go in an extra
            // field with tag 1. That field holds two 8-byte sizes (16 bytes) in the local header,
            // and the sizes plus the 8-byte offset (24 bytes) in the central entry.
            const std::uint32_t size32 = opt.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(it.data.size());
            std::string local_extra;
            if (opt.zip64) {
                put16(local_extra, 1);
                put16(local_extra, 16);
                put64(local_extra, it.data.size());
                put64(local_extra, it.data.size());
            }
            put32(out, 0x04034b50);
            put16(out, opt.zip64 ? 45 : 20);
            put16(out, it.flags);
            put16(out, it.method);
            put16(out, 0);
            put16(out, 0x21);
            put32(out, crc);
            put32(out, size32);
            put32(out, size32);
            put16(out, static_cast<std::uint16_t>(it.name.size()));
            put16(out, static_cast<std::uint16_t>(local_extra.size()));
            out += it.name + local_extra + it.data;

            std::string extra;
            if (opt.zip64) {
                put16(extra, 1);
                put16(extra, 24);
                put64(extra, it.data.size());
                put64(extra, it.data.size());
                put64(extra, offset);
            }
            put32(cd, 0x02014b50);
            put16(cd, it.made_by);
            put16(cd, opt.zip64 ? 45 : 20);
            put16(cd, it.flags);
            put16(cd, it.method);
            put16(cd, 0);
            put16(cd, 0x21);
            put32(cd, crc);
            put32(cd, size32);
            put32(cd, size32);
            put16(cd, static_cast<std::uint16_t>(it.name.size()));
            put16(cd, static_cast<std::uint16_t>(extra.size()));
            put16(cd, 0);
            put16(cd, 0);
            put16(cd, 0);
            put32(cd, (it.made_by >> 8) == 3 ? it.unix_mode << 16 : 0);
            put32(cd, opt.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(offset));
            cd += it.name + extra;
        }
        // cd_offset is taken before cd is appended, so it points at the first central entry.
        const std::uint64_t cd_offset = out.size() - base;
        out += cd;
        if (opt.zip64) {
            const std::uint64_t record = out.size() - base;
            put32(out, 0x06064b50);
            // The ZIP64 record's size counts only the bytes after this field, which is 44 with no
            // extensible data.
            put64(out, 44);
            put16(out, 45);
            put16(out, 45);
            put32(out, opt.disk);
            put32(out, 0);
            put64(out, items.size());
            put64(out, items.size());
            put64(out, cd.size());
            put64(out, cd_offset);
            put32(out, 0x07064b50);
            put32(out, 0);
            // The locator points back at the ZIP64 record and gives one disk in all.
            put64(out, record);
            put32(out, 1);
        }
        put32(out, 0x06054b50);
        put16(out, opt.disk);
        put16(out, 0);
        // static_cast keeps only the low 16 bits of the item count, and likewise of name lengths
        // above. With zip64 the counts are written as 0xFFFF, and the real ones are in the ZIP64
        // record.
        put16(out, opt.zip64 ? 0xFFFF : static_cast<std::uint16_t>(items.size()));
        put16(out, opt.zip64 ? 0xFFFF : static_cast<std::uint16_t>(items.size()));
        put32(out, opt.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd.size()));
        put32(out, opt.zip64 ? 0xFFFFFFFF : static_cast<std::uint32_t>(cd_offset));
        put16(out, static_cast<std::uint16_t>(opt.comment.size()));
        out += opt.comment;
        return out;
    }

    // Writes little-endian: put16(s, 0x1234) appends 0x34 then 0x12. put32 and put64 build on it,
    // low half first.
    static void put16(std::string& s, std::uint16_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>(v >> 8);
    }
    static void put32(std::string& s, std::uint32_t v) {
        put16(s, static_cast<std::uint16_t>(v & 0xFFFF));
        put16(s, static_cast<std::uint16_t>(v >> 16));
    }
    static void put64(std::string& s, std::uint64_t v) {
        put32(s, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
        put32(s, static_cast<std::uint32_t>(v >> 32));
    }
};

}  // namespace lv::updater::test
