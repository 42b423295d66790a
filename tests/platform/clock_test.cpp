// The system tick count and wall clock, and the manual clock that tests use.
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <ctime>

namespace {

TEST(Clock, SystemClockMoves) {
    platform::Clock& clock = platform::SystemClock();
    uint32_t before = clock.TickCount();
    int64_t wall = clock.Now();
    clock.SleepMs(30);
    uint32_t elapsed = clock.TickCount() - before;
    EXPECT_GE(elapsed, 30u);
    EXPECT_LT(elapsed, 5000u);
    int64_t libc = static_cast<int64_t>(std::time(nullptr));
    EXPECT_LE(wall, libc);
    EXPECT_GE(wall, libc - 5);
}

TEST(Clock, ManualClockAdvancesAndWraps) {
    platform::ManualClock clock(0xFFFFFFF0u, 1000);
    clock.Advance(0x20);
    EXPECT_EQ(clock.TickCount(), 0x10u);
    EXPECT_EQ(clock.Now(), 1000);  // 32 ms do not make a second
    clock.SleepMs(968);
    EXPECT_EQ(clock.Now(), 1001);
    EXPECT_EQ(clock.TickCount(), 0x10u + 968);
    clock.SetNow(-1);
    clock.Advance(500);
    EXPECT_EQ(clock.Now(), -1);  // -0.5 s counts down to -1
}

}  // namespace
