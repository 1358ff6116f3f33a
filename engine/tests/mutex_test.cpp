#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "engine/src/sys/mutex.hpp"

namespace lv::sys {

TEST(Mutex, ExceptionInHolderPoisonsTheLock) {
    Mutex<int> m(1);
    *m.lock() = 2;
    EXPECT_FALSE(m.is_poisoned());
    try {
        auto g = m.lock();
        *g = 3;
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(m.is_poisoned());
    EXPECT_FALSE(m.lock_checked().has_value());
    EXPECT_THROW(m.lock(), PoisonedLock);
    // The lock itself is free again: another thread is not left waiting.
    std::thread t([&] { EXPECT_FALSE(m.lock_checked().has_value()); });
    t.join();
}

}  // namespace lv::sys
