// The test programs carry the executable icon (config/icons/icon.ico) as resource 1: read back, its
// group lists every image of the file, and each image is the file's own bytes.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#ifndef LV_SOURCE_DIR
#error "LV_SOURCE_DIR names the source folder"
#endif

namespace {

#pragma pack(push, 2)
// Packing to 2 gives the 16-byte entry layout of the .ico directory, which starts after the file's
// 6-byte header.
struct IconDirEntry {  // in the .ico file
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD size, offset;
};
// The same fields as `IconDirEntry`, but with a 2-byte resource id where the file has its offset,
// so 14 bytes per entry.
struct GroupEntry {  // in the RT_GROUP_ICON resource
    BYTE width, height, colors, reserved;
    WORD planes, bits;
    DWORD size;
    WORD id;
};
#pragma pack(pop)

// Looks in this executable's own resources (module nullptr) and copies the bytes. An absent
// resource gives an empty vector, which then fails the size checks.
std::vector<unsigned char> resource(LPCWSTR name, LPCWSTR type) {
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(nullptr, found);
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    return {data, data + SizeofResource(nullptr, found)};
}

}  // namespace

TEST(WindowsIcon, TheExecutableCarriesTheIconFile) {
    std::ifstream in(std::filesystem::path(LV_SOURCE_DIR) / "config" / "icons" / "icon.ico", std::ios::binary);
    const std::vector<unsigned char> ico((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(ico.size(), 6u);
    WORD count = 0;
    // The image count is the WORD at offset 4 of the 6-byte header, after the reserved and type
    // fields.
    std::memcpy(&count, ico.data() + 4, 2);
    ASSERT_GT(count, 0);

    const auto group = resource(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));  // RT_GROUP_ICON
    // The group resource must be exactly a 6-byte header plus one entry per image, so a missing or
    // extra image fails here, before the loop reads entries.
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupEntry));
    for (WORD i = 0; i < count; ++i) {
        IconDirEntry file{};
        std::memcpy(&file, ico.data() + 6 + i * sizeof file, sizeof file);
        GroupEntry entry{};
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, file.width);
        EXPECT_EQ(entry.size, file.size);
        // Each group entry names its RT_ICON resource by id. That image must be exactly the `size`
        // bytes found at the file's `offset`.
        const auto image = resource(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3));  // RT_ICON
        ASSERT_EQ(image.size(), file.size) << "image " << i;
        EXPECT_TRUE(std::equal(image.begin(), image.end(), ico.begin() + file.offset)) << "image " << i;
    }
}
