/*
 * Checks the process-wide log: log_line appends each text with one line feed to the file named by
 * set_log_target and drops lines while no target is set or its folder is missing. Writes from
 * several threads go through a lock, and once a holder has thrown, lock_log_target refuses and the
 * log calls throw PoisonedLock. loggable_name replaces control characters with U+FFFD.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/src/sys/log.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/files.hpp"

namespace lv::sys {

namespace {

}  // namespace

// Each test case runs in its own process, so the process-wide target starts unset here.
TEST(LogLine, DroppedBeforeTheTargetIsSet) {
    lv::test::TempDir dir;
    const auto cwd = std::filesystem::current_path();
    // The line is logged inside an empty temporary working folder, so a file created relative to
    // it would show up.
    std::filesystem::current_path(dir.path());
    log_line("nowhere");
    std::filesystem::current_path(cwd);
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(LogLine, AppendsEachTextWithOneLineFeed) {
    lv::test::TempDir dir;
    const auto path = dir / "app.log";
    // Earlier content must survive: the target is appended to, not truncated.
    std::ofstream(path, std::ios::binary) << "from an earlier run\n";
    set_log_target(path);
    struct Case { std::string text, written; };
    // Each text is written as it is plus one line feed: an empty text gives a blank line, a CR LF
    // is kept, and a trailing line feed is doubled.
    const Case cases[] = {
        {"", "\n"},
        {"--- запуск 1.2.1 ---\nядро ищем в C:\\core", "--- запуск 1.2.1 ---\nядро ищем в C:\\core\n"},
        {"no\r\ncarriage return added", "no\r\ncarriage return added\n"},
        {"trailing line feed\n", "trailing line feed\n\n"},
    };
    std::string expected = "from an earlier run\n";
    for (const auto& c : cases) {
        log_line(c.text);
        expected += c.written;
        EXPECT_EQ(lv::test::read_text(path), expected) << c.text;
    }
}

TEST(LogLine, MissingFolderIsSilentAndCreatesNothing) {
    lv::test::TempDir dir;
    // A target in a missing folder swallows the line without throwing and without creating the
    // folder.
    set_log_target(dir / "missing" / "app.log");
    EXPECT_NO_THROW(log_line("lost"));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
    set_log_target(dir / "app.log");  // a later target takes the later lines
    log_line("kept");
    EXPECT_EQ(lv::test::read_text(dir / "app.log"), "kept\n");
}

TEST(LogLine, ConcurrentLinesStayWhole) {
    lv::test::TempDir dir;
    set_log_target(dir / "app.log");
    // Two threads each write 200 lines of 5000 bytes; every one of the 400 lines read back must be
    // entirely a's or entirely b's.
    const std::string a(5000, 'a'), b(5000, 'b');
    std::thread t1([&] { for (int i = 0; i < 200; ++i) log_line(a); });
    std::thread t2([&] { for (int i = 0; i < 200; ++i) log_line(b); });
    t1.join();
    t2.join();
    std::istringstream lines(lv::test::read_text(dir / "app.log"));
    int count = 0;
    for (std::string l; std::getline(lines, l); ++count) EXPECT_TRUE(l == a || l == b);
    EXPECT_EQ(count, 400);
}

// The log target is the process's own and a poisoned lock stays so: it is poisoned in a child of the
// test, and every later test of this process still logs.
TEST(LogLine, PoisonedLockEndsTheOperation) {
    // With the threadsafe style the death-test child re-runs the test binary, so the poisoning
    // happens in the child and this process keeps a usable lock.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto poisoned = [] {
        const lv::test::TempDir dir;
        set_log_target(dir / "app.log");
        try {
            // The guard is taken, then an exception leaves the block while it is held, which
            // poisons the lock.
            auto guard = lock_log_target();
            if (!guard) return std::string("the lock was poisoned before");
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        const auto throws = [](auto&& operation) {
            try {
                operation();
            } catch (const PoisonedLock&) {
                return "throws";
            }
            return "returns";
        };
        // The file stays absent because neither the refused log_line nor the refused
        // set_log_target wrote anything.
        return fmt::format("lock {}, log_line {}, set_log_target {}, file {}",
                           lock_log_target() ? "taken" : "refused", throws([] { log_line("x"); }),
                           throws([&] { set_log_target(dir / "other.log"); }),
                           std::filesystem::exists(dir / "app.log") ? "written" : "absent");
    };
    // The child prints its verdict and ends with _Exit, which skips destructors and exit handlers;
    // the message is matched against its stderr.
    EXPECT_EXIT(
        {
            std::fprintf(stderr, "%s\n", poisoned().c_str());
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "lock refused, log_line throws, set_log_target throws, file absent");
    // Back in this process the lock is still free and unpoisoned.
    EXPECT_TRUE(lock_log_target().has_value());
}

// C0 controls, DEL and C1 characters are each replaced by one U+FFFD; no-break space, U+2028 and
// invalid bytes are kept as they are.
TEST(LoggableName, ReplacesEveryControlCharacterAndNothingElse) {
    const std::string r = "\uFFFD";
    struct Case { std::string name, want; };
    const Case cases[] = {
        {"Германия «Берлин» 🇩🇪 #1", "Германия «Берлин» 🇩🇪 #1"},
        {"Evil\r\n--- выход ---", "Evil" + r + r + "--- выход ---"},
        {"a\nb\rc\td\ve\ff", "a" + r + "b" + r + "c" + r + "d" + r + "e" + r + "f"},
        {std::string("nul\0end", 7), "nul" + r + "end"},
        {"esc\x1b[2Jdel\x7f", "esc" + r + "[2Jdel" + r},
        {"next line\u0085, csi\u009b, last C1\u009f", "next line" + r + ", csi" + r + ", last C1" + r},
        {"\u00a0no-break space, \u2028line separator, \u00c2", "\u00a0no-break space, \u2028line separator, \u00c2"},
        {"invalid \xC2 \xFF\xFE kept", "invalid \xC2 \xFF\xFE kept"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(loggable_name(c.name), c.want) << c.name;
}

}  // namespace lv::sys
