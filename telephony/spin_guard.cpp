// Spinning lines: counting quick returns, pausing, the one alert.
#include "telephony/spin_guard.h"

#include <cstdio>

#include "engine/line_extension.h"
#include "engine/operator_alert.h"
#include "platform/clock.h"

namespace telephony {

// Each instance reaches its own guard as that instance's line extension of this type.
LineSpinGuard& LineSpinGuard::Of(engine::TagTelBasic& instance) {
    return engine::LineExtension<LineSpinGuard>(instance);
}

// A call lasting kQuickMs or longer resets the run. quick_ is not reset after a pause, so the
// 100th quick return and every later one each sleep 10 ms until a slow call comes. flagged_ is
// never cleared, so the alert is raised once per guard.
void LineSpinGuard::After(engine::TagTelBasic& instance, const char* name, uint32_t startTick) {
    // Unsigned subtraction keeps the elapsed time right across a tick-counter wraparound.
    if (platform::TickCount() - startTick >= kQuickMs) {
        quick_ = 0;
        return;
    }
    if (++quick_ < kSpinCalls) return;
    if (!flagged_) {
        flagged_ = true;
        char text[160];
        std::snprintf(text, sizeof text,
                      "Line %d: %s returns at once again and again; slowed to one call in %u ms",
                      instance.LineInstance().LineNo(), name, static_cast<unsigned>(kPauseMs));
        engine::RaiseOperatorAlert({"Line spinning", text, ""});
    }
    ++pauses_;
    platform::SleepMs(kPauseMs);
}

}  // namespace telephony
