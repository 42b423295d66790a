/*
 * Checks platform::Thread: a started body sees a stack of at least kLineStackBytes, starting again
 * or destroying the object first joins the running body, and an exception thrown in a body ends
 * only that thread, leaving the object ready for another Start.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/clock.h"

namespace {

TEST(Thread, RunsOnTheRequestedStack) {
    size_t seen = 0;
    platform::Thread t;
    ASSERT_TRUE(t.Start([&] { seen = platform::Thread::CurrentStackBytes(); }));
    t.Join();
    EXPECT_FALSE(t.Joinable());
    // Any size from the requested one up to just under twice that passes, so a rounded-up stack
    // still counts.
    EXPECT_GE(seen, platform::Thread::kLineStackBytes);
    EXPECT_LT(seen, 2 * platform::Thread::kLineStackBytes);
}

TEST(Thread, DestroyingAndRestartingJoinFirst) {
    std::atomic<int> finished{0};
    auto slowBody = [&] {
        platform::SleepMs(60);
        finished.fetch_add(1);
    };
    {
        platform::Thread t;
        ASSERT_TRUE(t.Start(slowBody));
        // Starting again waits for the first body to end.
        ASSERT_TRUE(t.Start(slowBody));
        // Only one body has finished: the second Start joined the first, and the second body is
        // still in its 60 ms sleep.
        EXPECT_EQ(finished.load(), 1);
    }
    // Leaving the scope joined the second one.
    EXPECT_EQ(finished.load(), 2);
}

TEST(Thread, AnExceptionEndsOnlyItsThread) {
    std::atomic<int> reached{0};
    platform::Thread t;
    ASSERT_TRUE(t.Start([&] {
        reached = 1;
        // After this throw, Join returns and a second Start runs, which shows the process and the
        // object survived.
        throw 5;
    }));
    t.Join();
    ASSERT_TRUE(t.Start([&] { reached = 2; }));
    t.Join();
    EXPECT_EQ(reached.load(), 2);
}

}  // namespace
