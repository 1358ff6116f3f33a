// The configuration is built on a thread whose stack is the size asked for (Windows gives a new
// thread 1 MiB unless told otherwise).
#include <gtest/gtest.h>

#include <thread>

#include "src/main/main_platform.hpp"

#include <windows.h>

namespace lv::app {
namespace {

struct Seen {
    bool ran = false;
    std::thread::id thread;
    ULONG_PTR low = 0, high = 0;
};

TEST(OwnStack, TheWorkRunsToItsEndOnAThreadWithTheAskedReservation) {
    for (const std::size_t size : {std::size_t(8) << 20, std::size_t(16) << 20}) {
        Seen seen;
        ASSERT_TRUE(run_on_own_stack(
            size,
            [](void* p) {
                auto* s = static_cast<Seen*>(p);
                s->thread = std::this_thread::get_id();
                ::GetCurrentThreadStackLimits(&s->low, &s->high);
                s->ran = true;
            },
            &seen));
        EXPECT_TRUE(seen.ran) << "the call returns once the work has ended";
        EXPECT_NE(seen.thread, std::this_thread::get_id());
        EXPECT_GE(seen.high - seen.low, size) << size;
    }
}

}  // namespace
}  // namespace lv::app
