/*
 * Tests the runtime's tasks and blocking jobs. A task started with spawn awaits blocking<T>, which
 * yields either the job's value or an error text of the form "task N ...". That N comes from the
 * same counter that numbers spawned tasks. The helpers carry a task's outcome back to the test
 * thread through a promise, and pull the number out of an error text so the rest of the text can
 * be compared exactly.
 */
#include "src/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <stdexcept>
#include <thread>

#include "engine/src/sys/mutex.hpp"

namespace lv::runtime {
namespace {

using namespace std::chrono_literals;

// Runs one job from inside a task and hands back what the task saw.
template <class T>
std::expected<T, std::string> run_job(Runtime& runtime, std::function<T()> job) {
    // The task fills this promise, and the future taken from it below is how the test thread
    // learns the job's outcome.
    std::promise<std::expected<T, std::string>> seen;
    runtime.spawn(
        [&runtime, &seen, job](std::uint64_t) -> Task<void> {
            seen.set_value(co_await runtime.blocking<T>(job));
        },
        nullptr);
    auto future = seen.get_future();
    // The 30-second bound turns a task that never resumes into a thrown error instead of a hung
    // test.
    if (future.wait_for(30s) != std::future_status::ready) throw std::runtime_error("the task never ended");
    return future.get();
}

// Returns 0 when the text does not start with "task N ". Callers check for a number above 0, so
// that case fails their check. For example, "task 7 was cancelled" gives 7.
std::uint64_t number_in(const std::string& text) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("^task ([0-9]+) "))) return 0;
    return std::stoull(m[1]);
}

TEST(Runtime, JobValueReachesTheTask) {
    Runtime runtime({2, 2});
    auto value = run_job<int>(runtime, [] { return 41 + 1; });
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, 42);
}

TEST(Runtime, FailedJobsAnswerTheRunTimesText) {
    struct Case {
        const char* what;
        std::function<int()> job;
        std::string tail;  // after "task N"
    };
    const Case cases[] = {
        {"message", [] () -> int { throw std::runtime_error("boom"); }, " panicked with message \"boom\""},
        {"escapes", [] () -> int { throw std::runtime_error("a \"b\"\\c\nd\te\x01"); },
         " panicked with message \"a \\\"b\\\"\\\\c\\nd\\te\\u{1}\""},
        {"Cyrillic stays", [] () -> int { throw std::runtime_error("сбой"); }, " panicked with message \"сбой\""},
        {"poisoned lock", [] () -> int { throw sys::PoisonedLock(); },
         " panicked with message \"PoisonError { .. }\""},
        {"no message", [] () -> int { throw 42; }, " panicked"},
    };
    Runtime runtime({2, 2});
    for (const auto& c : cases) {
        auto result = run_job<int>(runtime, c.job);
        ASSERT_FALSE(result.has_value()) << c.what;
        const std::uint64_t n = number_in(result.error());
        EXPECT_GT(n, 0u) << c.what;
        EXPECT_EQ(result.error(), "task " + std::to_string(n) + c.tail) << c.what;
    }
}

TEST(Runtime, JobOnAClosedPoolIsCancelled) {
    Runtime runtime({2, 2});
    // With the blocking pool closed first, the job is never run: the await yields a cancelled
    // error and ran stays false.
    runtime.close_blocking();
    bool ran = false;
    auto result = run_job<void>(runtime, [&] { ran = true; });
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "task " + std::to_string(number_in(result.error())) + " was cancelled");
    EXPECT_FALSE(ran);
}

TEST(Runtime, TasksAndJobsShareOneGrowingNumbering) {
    Runtime runtime({2, 2});
    std::promise<std::pair<std::uint64_t, std::string>> seen;
    // spawn returns the task's own number. The failing job started inside it must carry a larger
    // number, and a task spawned afterwards a larger one still, so tasks and jobs draw from one
    // growing counter.
    const std::uint64_t spawned = runtime.spawn(
        [&](std::uint64_t task) -> Task<void> {
            auto failed = co_await runtime.blocking<int>([]() -> int { throw std::runtime_error("x"); });
            seen.set_value({task, failed.error()});
        },
        nullptr);
    auto [task, failure] = seen.get_future().get();
    EXPECT_EQ(task, spawned);
    EXPECT_GT(number_in(failure), task);
    const std::uint64_t later = runtime.spawn([](std::uint64_t) -> Task<void> { co_return; }, nullptr);
    EXPECT_GT(later, number_in(failure));
}

TEST(Runtime, ExceptionLeavingATaskIsReportedWithItsNumber) {
    Runtime runtime({2, 2});
    std::promise<std::string> failure;
    const std::uint64_t task = runtime.spawn(
        [](std::uint64_t) -> Task<void> {
            // The throw comes before co_return, so the exception leaves the coroutine body and
            // reaches the error callback given as spawn's second argument.
            throw std::logic_error("lost");
            co_return;
        },
        [&](std::string text) { failure.set_value(std::move(text)); });
    EXPECT_EQ(failure.get_future().get(), "task " + std::to_string(task) + " panicked with message \"lost\"");
}

TEST(Runtime, WaitingTaskLeavesItsWorkerFreeAndResumesOffThePool) {
    // One worker: the second task can only run while the first waits for its job.
    Runtime runtime({1, 2});
    // Only the second task sets release. Meanwhile the first task's job holds a blocking thread
    // waiting on it. So the test ends in time only if the single task worker was freed while the
    // first task was suspended.
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<std::pair<std::thread::id, std::thread::id>> threads;
    runtime.spawn(
        [&](std::uint64_t) -> Task<void> {
            std::thread::id job_thread;
            auto done = co_await runtime.blocking<bool>([&] {
                job_thread = std::this_thread::get_id();
                return released.wait_for(30s) == std::future_status::ready;
            });
            threads.set_value({job_thread, std::this_thread::get_id()});
            EXPECT_TRUE(done.value_or(false));
        },
        nullptr);
    runtime.spawn(
        [&](std::uint64_t) -> Task<void> {
            release.set_value();
            co_return;
        },
        nullptr);
    auto future = threads.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto [job_thread, resumed_on] = future.get();
    // The first task resumed on a different thread from the one its job ran on.
    EXPECT_NE(job_thread, resumed_on);
}

}  // namespace
}  // namespace lv::runtime
