// Time as the system sees it: the 32-bit millisecond tick count, the wall clock in
// seconds since the epoch, and sleeping. Code that measures time (talk-time limits,
// loop-play offsets, wait loops) asks a `Clock` instead of the OS, so that tests can
// put a `ManualClock` in its place and test long timing rules without waiting.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Milliseconds of CLOCK_MONOTONIC cut to 32 bits. It wraps to 0 about every 49.7 days,
// so differences of two ticks must be taken in uint32_t arithmetic.
uint32_t TickCount();

// Seconds since the epoch (UTC), as the wall clock reads now.
int64_t TimeNow();

// Sleeps the calling thread for at least ms milliseconds.
void SleepMs(uint32_t ms);

class Clock {
  public:
    virtual ~Clock() = default;
    virtual uint32_t TickCount() const = 0;
    virtual int64_t Now() const = 0;  // seconds since the epoch
    virtual void SleepMs(uint32_t ms) = 0;
};

// The clock of the operating system: the three functions above. Stateless, shared by all.
Clock& SystemClock();

// The clock that script built-ins read (Time(, GetTick(, Datetime( ...): the
// system clock unless a test has put another one in place. Any thread may
// read it; SetProcessClock is for tests and is not meant to race with readers.
Clock& ProcessClock();
// Puts clock in place of the system clock; null restores the system clock.
void SetProcessClock(Clock* clock);

// A clock that moves only when told to. Sleeping on it advances it by the sleep time at
// once (and yields the thread), so a wait loop run against it finishes without real
// waiting. Safe to read and advance from several threads.
class ManualClock : public Clock {
  public:
    ManualClock(uint32_t tick, int64_t nowSeconds) : tick_(tick), wallMs_(nowSeconds * 1000) {}

    uint32_t TickCount() const override { return tick_.load(std::memory_order_relaxed); }
    int64_t Now() const override;
    void SleepMs(uint32_t ms) override;

    // Moves both the tick count (wrapping) and the wall clock forward.
    void Advance(uint32_t ms);
    void SetTick(uint32_t tick) { tick_.store(tick, std::memory_order_relaxed); }
    void SetNow(int64_t seconds) { wallMs_.store(seconds * 1000, std::memory_order_relaxed); }

  private:
    std::atomic<uint32_t> tick_;
    std::atomic<int64_t> wallMs_;  // wall clock in milliseconds since the epoch
};

}  // namespace platform
