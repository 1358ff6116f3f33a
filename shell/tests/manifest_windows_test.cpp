// A test program that calls what only common controls 6 has (LoadIconMetric) carries the program's
// own manifest, as the program does: without it Windows does not start it (Wine does anyway).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/files.hpp"

#include <windows.h>

namespace {

TEST(Win32Manifest, TheTestProgramCarriesTheProgramsManifest) {
    HRSRC found = ::FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    ASSERT_NE(found, nullptr) << "no manifest";
    HGLOBAL loaded = ::LoadResource(nullptr, found);
    ASSERT_NE(loaded, nullptr);
    const std::string carried(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(nullptr, found));
    EXPECT_EQ(carried, lv::test::read_text(std::string(LV_BUILD_DIR) + "/lumenvault-vpn.manifest"));
    EXPECT_NE(carried.find("Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""), std::string::npos);
}

}  // namespace
