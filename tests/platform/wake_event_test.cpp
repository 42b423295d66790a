// The line's wake-up object: notifications are never lost, waits end at their deadline
// otherwise, and the channel's abort flag, state and keys wake a waiting line at once.
#include "platform/wake_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "telephony/kv_call.h"

namespace {

using platform::TickCount;
using platform::WakeEvent;

class TestCall : public telephony::TagKvCall {
  public:
    TestCall() : TagKvCall(nullptr, 0, "WakeLine") {}
};

// Generous bound for "at once": far below the waits the tests would otherwise sit out.
constexpr uint32_t kPromptMs = 5000;
constexpr uint32_t kLongWaitMs = 60000;

TEST(WakeEvent, NotificationBeforeTheWaitIsKept) {
    WakeEvent wake;
    wake.Notify();
    wake.Notify();  // notifications do not count
    uint32_t start = TickCount();
    EXPECT_TRUE(wake.Wait(kLongWaitMs));
    EXPECT_LT(TickCount() - start, kPromptMs);
    EXPECT_FALSE(wake.TryTake());
}

TEST(WakeEvent, WaitEndsAtItsDeadlineWithoutNotification) {
    WakeEvent wake;
    uint32_t start = TickCount();
    EXPECT_FALSE(wake.Wait(200));
    uint32_t elapsed = TickCount() - start;
    EXPECT_GE(elapsed, 199u);
    EXPECT_LT(elapsed, kPromptMs);

    int checks = 0;
    start = TickCount();
    EXPECT_FALSE(platform::WaitUntil(wake, platform::SystemClock(), 300, [&] {
        ++checks;
        return false;
    }));
    EXPECT_GE(TickCount() - start, 299u);
    EXPECT_GE(checks, 1);
}

// Two threads hand a turn back and forth; a lost notification would leave one of them
// waiting out its minute.
TEST(WakeEvent, PingPongLosesNoNotification) {
    WakeEvent toA, toB;
    std::atomic<int> turn{0};
    constexpr int kRounds = 500;
    uint32_t start = TickCount();
    std::thread b([&] {
        for (int i = 0; i < kRounds; ++i) {
            platform::WaitUntil(toB, platform::SystemClock(), kLongWaitMs,
                                [&] { return turn.load() == 2 * i + 1; });
            turn.store(2 * i + 2);
            toA.Notify();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        turn.store(2 * i + 1);
        toB.Notify();
        ASSERT_TRUE(platform::WaitUntil(toA, platform::SystemClock(), kLongWaitMs,
                                        [&] { return turn.load() == 2 * i + 2; }));
    }
    b.join();
    EXPECT_LT(TickCount() - start, 2 * kPromptMs);
}

TEST(WakeEvent, ManualClockMovesInsteadOfWaiting) {
    platform::ManualClock clock(1000, 0);
    WakeEvent wake;
    EXPECT_FALSE(wake.Wait(250, clock));
    EXPECT_EQ(clock.TickCount(), 1250u);
    wake.Notify();
    EXPECT_TRUE(wake.Wait(250, clock));
    EXPECT_EQ(clock.TickCount(), 1250u);

    EXPECT_FALSE(platform::WaitUntil(
        wake, clock, 1000, [] { return false; }, 100));
    EXPECT_EQ(clock.TickCount(), 2250u);
}

// Each change another thread makes to the channel ends a long wait of the line at once.
TEST(WakeEvent, ChannelChangesFromAnotherThreadEndTheWait) {
    struct Case {
        const char* what;
        void (*change)(TestCall&);
        bool (*seen)(const TestCall&);
    } cases[] = {
        {"abort", [](TestCall& c) { c.SetAbort(true); },
         [](const TestCall& c) { return c.IsAbort(); }},
        {"state", [](TestCall& c) { c.SetState(telephony::kCallReleased); },
         [](const TestCall& c) { return c.State() == telephony::kCallReleased; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestCall call;
        uint32_t start = TickCount();
        std::thread other([&] {
            platform::SleepMs(50);
            k.change(call);
        });
        EXPECT_TRUE(platform::WaitUntil(call.Wake(), platform::SystemClock(), kLongWaitMs,
                                        [&] { return k.seen(call); }));
        other.join();
        EXPECT_LT(TickCount() - start, kPromptMs);
    }
}

TEST(WakeEvent, KeysDeliveredByAnotherThreadWakeTheLine) {
    TestCall call;
    std::thread other([&] {
        platform::SleepMs(50);
        call.AppendKeys("12#");
    });
    uint32_t start = TickCount();
    EXPECT_TRUE(call.Wake().Wait(kLongWaitMs));
    EXPECT_LT(TickCount() - start, kPromptMs);
    other.join();
    EXPECT_EQ(call.Keys().Waiting(), "12#");
    EXPECT_EQ(call.Keys().Length(), 3u);
}

TEST(WakeEvent, ChannelChangesBeforeTheWaitAreNotLost) {
    TestCall call;
    call.SetState(telephony::kCallConnected);
    EXPECT_TRUE(call.Wake().TryTake());
    call.SetState(telephony::kCallConnected);  // no change, nothing to wake for
    EXPECT_FALSE(call.Wake().TryTake());
    call.SetAbort(true);
    EXPECT_TRUE(call.Wake().TryTake());
    EXPECT_EQ(call.AppendKeys("5"), 1);
    EXPECT_TRUE(call.Wake().TryTake());
}

TEST(WakeEvent, KeyBufferKeepsItsLimit) {
    TestCall call;
    std::string many(telephony::TagKvCall::kMaxKeys - 2, '1');
    EXPECT_EQ(call.AppendKeys(many), static_cast<int>(many.size()));
    EXPECT_EQ(call.AppendKeys("2345"), 2);
    EXPECT_EQ(call.Keys().Length(), telephony::TagKvCall::kMaxKeys);
    EXPECT_EQ(call.Keys().Waiting().back(), '3');
    call.Wake().TryTake();
    EXPECT_EQ(call.AppendKeys("6"), 0);
    EXPECT_FALSE(call.Wake().TryTake());
}

// A blocking channel wait with a step as long as the whole wait still ends at once on
// a hang-up from another thread.
TEST(WakeEvent, BlockingSleepEndsOnHangupAtOnce) {
    TestCall call;
    call.SetState(telephony::kCallConnected);
    telephony::TagKvCall::BlockingWait waiting(call);
    std::thread other([&] {
        platform::SleepMs(50);
        call.SetState(telephony::kCallReleased);
    });
    uint32_t start = TickCount();
    EXPECT_FALSE(waiting.Sleep(kLongWaitMs, kLongWaitMs));
    EXPECT_LT(TickCount() - start, kPromptMs);
    other.join();
}

}  // namespace
