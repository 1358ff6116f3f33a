// The log's appends on Windows, where a C runtime "append" is a seek to the end and then a write:
// two threads between the two would write over each other's lines.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/src/sys/log.hpp"
#include "tests/support/files.hpp"
#include "tests/support/temp_dir.hpp"

namespace lv::sys {

TEST(WindowsLogLine, LinesOfManyThreadsAreNeitherLostNorMixed) {
    lv::test::TempDir dir;
    set_log_target(dir / "app.log");
    constexpr int kThreads = 8, kLines = 150;
    std::vector<std::string> texts;
    for (int t = 0; t < kThreads; ++t) texts.emplace_back(3000 + 997 * t, static_cast<char>('a' + t));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { for (int i = 0; i < kLines; ++i) log_line(texts[t]); });
    for (auto& thread : threads) thread.join();

    std::vector<int> seen(kThreads, 0);
    int bad = 0;
    for (const std::string& l : lv::test::read_lines(dir / "app.log")) {
        const int t = l.empty() ? -1 : l[0] - 'a';
        if (t >= 0 && t < kThreads && l == texts[t]) ++seen[t];
        else ++bad;
    }
    EXPECT_EQ(bad, 0);
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kLines) << "thread " << t;
}

}  // namespace lv::sys
