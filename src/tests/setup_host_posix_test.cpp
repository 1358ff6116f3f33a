// Set-up against what only the POSIX host gives: paths as bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "config/app_config.hpp"
#include "src/main/startup.hpp"
#include "src/tests/recording_steps.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::app {
namespace {

using namespace fakes;

TEST(SetupApp, StartLineNamesTheCoreFolderAndReplacesBytesWithoutText) {
    EXPECT_EQ(start_line("/opt/Lumenvault VPN/core"), "--- запуск 1.2.1 ---\nядро ищем в /opt/Lumenvault VPN/core");
    EXPECT_EQ(start_line("/opt/\xff\xfeq/core"), "--- запуск 1.2.1 ---\nядро ищем в /opt/\xEF\xBF\xBD\xEF\xBF\xBDq/core");
    // The version is the configuration's own, not a copy of it.
    EXPECT_EQ(start_line("/c"), "--- запуск " + std::string(config::kVersion) + " ---\nядро ищем в /c");
}

// The data folder will hold the core's configuration with the server's password: what set-up makes
// of it is the user's alone, whatever the umask.
TEST(SetupApp, DataFolderAndTheParentsItMakesAreTheUsersAlone) {
    lv::test::TempDir tmp;
    test::FakeApp app;
    app.exe_dir = tmp / "bin";
    app.data_dir = tmp / "roaming" / "net.lumenvault.vpn";
    const mode_t before = ::umask(0);
    const bool set_up = setup_app(app, recording_steps(app)).has_value();
    ::umask(before);
    ASSERT_TRUE(set_up);
    for (const auto& dir : {app.data_dir, tmp / "roaming"}) {
        struct stat st{};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
    }
}

}  // namespace
}  // namespace lv::app
