// The process's own end on Windows, seen from outside: the code it ends with, and that nothing of
// the process runs on the way out (no module's detach, which waits for the loader's lock).
#include <gtest/gtest.h>

#include "engine/src/sys/process.hpp"

namespace lv::sys {
namespace {

TEST(WindowsProcessEnd, EndsAtOnceWithItsCodeAndNoModuleDetachRuns) {
    const auto child = current_exe().value().parent_path() / "lv_test_ending_child.exe";
    auto got = run_captured(path_text(child), {});
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->exit_code, 7u);
    EXPECT_EQ(got->out, "ending\n");
}

}  // namespace
}  // namespace lv::sys
