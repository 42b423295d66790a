// A line calling WaitRing( in a loop on a channel that returns at once is slowed
// down and flagged once; a channel that really waits is left alone.
#include "telephony/spin_guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/operator_alert.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "telephony/kv_call.h"
#include "tests/engine/builtin_cells.h"

namespace {

class QuickCall : public telephony::TagKvCall {
  public:
    QuickCall() : TagKvCall(nullptr, 7, "q") {}
    int WaitRing(int) override {
        if (waitMs > 0) platform::SleepMs(waitMs);
        return -1;
    }
    uint32_t waitMs = 0;
};

TEST(LineSpinGuard, AWaitThatReturnsAtOnceIsSlowedAndFlaggedOnce) {
    std::vector<std::string> alerts;
    auto old = engine::SetOperatorAlertSink(
        [&](const engine::OperatorAlert& a) { alerts.push_back(a.text); });
    QuickCall call;
    engine::InstanceSetup setup;
    setup.channel = &call;
    setup.lineNo = 7;
    auto line = std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
    BuiltinCells cells;
    const int extra = 60;
    const uint32_t start = platform::TickCount();
    for (int i = 0; i < telephony::LineSpinGuard::kSpinCalls + extra; ++i)
        ASSERT_EQ(cells.Run("WaitRing(", {0}, line.get()), -1);
    // Past the spin's start each call waited its pause (a stall of the machine may have
    // counted as a real wait and started the count anew, so not necessarily all of them).
    const telephony::LineSpinGuard& guard = telephony::LineSpinGuard::Of(*line);
    EXPECT_GT(guard.Pauses(), 0);
    EXPECT_GE(platform::TickCount() - start,
              static_cast<uint32_t>(guard.Pauses()) * telephony::LineSpinGuard::kPauseMs);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_NE(alerts[0].find("Line 7: WaitRing("), std::string::npos) << alerts[0];

    // A call that waits ends the spin: the next quick ones count anew and are not paused.
    call.waitMs = telephony::LineSpinGuard::kQuickMs + 5;
    cells.Run("WaitRing(", {0}, line.get());
    call.waitMs = 0;
    const int paused = guard.Pauses();
    for (int i = 0; i < telephony::LineSpinGuard::kSpinCalls / 2; ++i)
        cells.Run("WaitRing(", {0}, line.get());
    EXPECT_EQ(guard.Pauses(), paused);
    EXPECT_EQ(alerts.size(), 1u);
    line.reset();
    engine::SetOperatorAlertSink(old);
}

}  // namespace
