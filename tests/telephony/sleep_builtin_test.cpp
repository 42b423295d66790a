// Sleep( on a virtual line: the time limit, and the early ends (hang-up, abort, the
// interpreter's stop requests from another thread), each well before the limit.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <thread>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "platform/clock.h"
#include "telephony/vir_call.h"
#include "tests/app/temp_dir.h"

namespace {

using telephony::TagKvCall;

class SleepBuiltin : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        engine::InstanceSetup setup;
        setup.channel = &call_;
        basic_ = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
        engine::BuiltinFactory factory = engine::FindBuiltinFactory("Sleep(");
        ASSERT_NE(factory, nullptr);
        engine::TagVar* args[] = {&seconds_};
        op_ = factory(engine::BuiltinArgs(args), basic_.get());
    }

    // Runs Sleep(seconds) while poke runs on another thread after 150 ms; the time taken.
    uint32_t TimedSleep(double seconds, const std::function<void()>& poke = {}) {
        seconds_.SetFloat(seconds);
        std::thread other([&] {
            if (!poke) return;
            platform::SleepMs(150);
            poke();
        });
        const uint32_t start = platform::TickCount();
        EXPECT_EQ(op_->Run(), 0);
        const uint32_t took = platform::TickCount() - start;
        other.join();
        return took;
    }

    telephony::TagVirCall call_{nullptr, 0, "v"};
    std::unique_ptr<engine::TagTelBasic> basic_;
    engine::TagVar seconds_;
    std::unique_ptr<engine::TagOper> op_;
};

TEST_F(SleepBuiltin, WaitsItsTime) {
    const uint32_t took = TimedSleep(0.5);
    EXPECT_GE(took, 495u);
    EXPECT_LT(took, 3000u);
    EXPECT_LT(TimedSleep(-2), 100u);  // a negative time has passed already
}

TEST_F(SleepBuiltin, EndsEarlyOnHangupAbortAndStopRequests) {
    engine::RunFlags& flags = basic_->Flags();
    struct Case {
        const char* name;
        double seconds;
        std::function<void()> poke;
    };
    const Case cases[] = {
        {"released", 0, [&] { call_.SetState(telephony::kCallReleased); }},
        {"abort", 100, [&] { call_.SetAbort(true); }},
        {"closing", 0,
         [&] {
             flags.closing.Set(true);
             call_.Wake().Notify();
         }},
        {"quit", 100,
         [&] {
             flags.quitRequest.Set(true);
             call_.Wake().Notify();
         }},
        {"stop", 100,
         [&] {
             flags.stop.Set(true);
             call_.Wake().Notify();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        call_.SetState(telephony::kCallConnected);
        const uint32_t took = TimedSleep(c.seconds, c.poke);
        EXPECT_GE(took, 140u);
        EXPECT_LT(took, 5000u);
        call_.SetAbort(false);
        flags.closing.Set(false);
        flags.quitRequest.Set(false);
        flags.stop.Set(false);
    }
}

TEST_F(SleepBuiltin, ANewCallDoesNotEndTheWait) {
    // Idle at the start: a call that connects meanwhile does not end Sleep; its hang-up does.
    call_.SetState(telephony::kCallIdle);
    const uint32_t took = TimedSleep(0, [&] {
        call_.SetState(telephony::kCallConnected);
        platform::SleepMs(200);
        call_.SetState(telephony::kCallReleased);
    });
    EXPECT_GE(took, 340u);
    EXPECT_LT(took, 5000u);
}

TEST_F(SleepBuiltin, ACallConnectingMeanwhileIsHeldToItsTalkTimeLimit) {
    // Idle at the start, so the wait looks at the call seldom; once the call connects it
    // looks often enough to hang it up at its 1 s limit, which ends the wait.
    call_.SetState(telephony::kCallIdle);
    call_.maxTalkTime = 1;
    const uint32_t took = TimedSleep(5, [&] { call_.SetState(telephony::kCallConnected); });
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 4000u);
    EXPECT_NE(call_.State(), telephony::kCallConnected);
}

}  // namespace
