// Virtual time for `windrelle run --fast` and the call-flow tests: a clock that moves only
// when the line's thread sleeps on it. Every wait of the line (a prompt's play time, Sleep(,
// the time-outs of GetKeys( and the others) then passes at once, and a run takes the same
// steps every time, however loaded the machine is.
//
// Things meant to happen at a given moment (keys pressed three seconds in) are scheduled
// with At: a sleep that would pass their moment stops there, runs them, and returns, so
// the waiting line looks at its conditions again.
//
// A run whose line would wait for ever (a wait without a time limit, with nothing left
// scheduled) would spin through virtual days at full speed: after `limitMs` of virtual
// time the clock calls the limit handler once, which asks the line to stop.
//
// Threads: one thread sleeps (the line's); any thread may read the time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>

#include "platform/clock.h"

namespace app {

class VirtualClock final : public platform::Clock {
  public:
    // Starts at the real wall time, with a tick count of its own.
    VirtualClock();
    // Starts at startSeconds since the epoch.
    explicit VirtualClock(int64_t startSeconds);

    uint32_t TickCount() const override;
    int64_t Now() const override;
    // Moves the time on by ms, or up to the next scheduled moment (whose actions then run).
    void SleepMs(uint32_t ms) override;

    // Milliseconds of virtual time since the clock was made.
    uint64_t ElapsedMs() const { return elapsed_.load(std::memory_order_relaxed); }
    // Runs action when ElapsedMs() reaches atMs (at once, on the next sleep, when it has).
    void At(uint64_t atMs, std::function<void()> action);
    // Calls onLimit (once) when the virtual time passes limitMs.
    void SetLimit(uint64_t limitMs, std::function<void()> onLimit);

  private:
    void RunDue();

    std::atomic<uint64_t> elapsed_{0};
    uint32_t startTick_;
    int64_t startWallMs_;
    std::multimap<uint64_t, std::function<void()>> scheduled_;  // the sleeping thread's
    uint64_t limitMs_ = UINT64_MAX;
    std::function<void()> onLimit_;
};

}  // namespace app
