// Set-up against what only the POSIX host gives: paths as bytes.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace lv::app
