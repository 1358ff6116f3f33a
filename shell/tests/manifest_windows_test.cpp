// The test programs of the window, the tray and the view carry the program's own manifest, so they
// run on Windows as the program does: aware of each display's scale, with common controls 6 (a
// program that calls what only those have does not start without it; Wine starts it anyway).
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
