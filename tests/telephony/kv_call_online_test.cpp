// The online test with the talk-time limit, on a clock the test sets.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "telephony/kv_call.h"

namespace {

using telephony::TagKvCall;

// Counts the hang-ups before running the base one, so the tests can see how often the talk-time
// limit cut the call.
class TestCall : public TagKvCall {
  public:
    TestCall() : TagKvCall(nullptr, 3, "TestLine") {}
    int hangups = 0;
    void Hangup() override {
        ++hangups;
        TagKvCall::Hangup();
    }
};

constexpr int64_t kStart = 1'700'000'000;

TEST(KvCallOnline, TalkTimeLimit) {
    // Each case gives a limit in seconds, the seconds talked and whether IsOnline should cut. The
    // limit cuts only once it is passed, so 30 after 30 stays and 30 after 31 cuts; a limit of 0
    // or below never cuts, even after 100000 seconds.
    struct Case {
        int maxTalkTime;
        uint32_t talkedSeconds;
        bool cut;
    } cases[] = {
        {30, 30, false}, {30, 31, true},     {60, 60, false},
        {60, 61, true},  {0, 100000, false}, {-5, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.maxTalkTime << " after " << c.talkedSeconds);
        platform::ManualClock clock(0, kStart);
        TestCall call;
        call.SetClock(clock);
        call.maxTalkTime = c.maxTalkTime;
        call.SetState(telephony::kCallConnected);
        EXPECT_TRUE(call.IsOnline());
        EXPECT_EQ(call.TalkStart(), kStart);

        // Advance takes milliseconds.
        clock.Advance(c.talkedSeconds * 1000);
        EXPECT_EQ(call.IsOnline(), !c.cut);
        EXPECT_EQ(call.hangups, c.cut ? 1 : 0);
        EXPECT_EQ(call.State(), c.cut ? telephony::kCallReleased : telephony::kCallConnected);

        if (c.cut) {
            clock.Advance(10'000);  // a released call is not hung up again
            EXPECT_FALSE(call.IsOnline());
            EXPECT_EQ(call.hangups, 1);
        }
    }
}

TEST(KvCallOnline, TalkStartTakenWhenConnectedIsFirstSeen) {
    platform::ManualClock clock(0, kStart);
    TestCall call;
    call.SetClock(clock);
    call.maxTalkTime = 30;
    call.SetState(telephony::kCallRinging);
    EXPECT_FALSE(call.IsOnline());
    // prevState holds the state the last online test saw, which is how a later connect is told
    // apart from one already seen.
    EXPECT_EQ(call.prevState, telephony::kCallRinging);

    clock.Advance(40'000);  // ringing time does not count as talk time
    call.SetState(telephony::kCallConnected);
    EXPECT_TRUE(call.IsOnline());
    // TalkStart counts seconds: the 40'000 ms of ringing move it to kStart + 40, so ringing never
    // counts toward the limit.
    EXPECT_EQ(call.TalkStart(), kStart + 40);
    clock.Advance(20'000);
    EXPECT_TRUE(call.IsOnline());
    EXPECT_EQ(call.TalkStart(), kStart + 40);  // repeated tests keep the start
    EXPECT_EQ(call.hangups, 0);

    // A new call restarts the clock.
    call.SetState(telephony::kCallReleased);
    // This test sees the release, so the next connect counts as a new call: 40 + 20 + 20 seconds
    // later gives kStart + 80.
    EXPECT_FALSE(call.IsOnline());
    clock.Advance(20'000);
    call.SetState(telephony::kCallConnected);
    EXPECT_TRUE(call.IsOnline());
    EXPECT_EQ(call.TalkStart(), kStart + 80);
}

}  // namespace
