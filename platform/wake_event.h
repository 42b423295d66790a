// The wake-up object a line's thread sleeps on while a blocking operation waits. Instead
// of waking every few milliseconds to look at its flags, the thread sleeps until another
// thread notifies it (the channel's abort flag or call state changed, a key arrived, an
// interpreter flag was set) or until its deadline passes, and then checks its conditions.
//
// A notification is never lost: when nobody waits, it stays pending and the next wait
// returns at once (and takes it). Notifications do not count: several before one wait
// end that one wait only. Waiters therefore use the pattern
//     while (!condition) wake.Wait(timeLeft);
// and notifiers change the condition first and notify after; WaitUntil below does this.
//
// Threads: any thread may Notify; one thread at a time waits (the line's own).
//
// Thousands of idle lines each sleep on one of these, so a wait is a single futex word:
// a timed-out wait costs one system call, a third of what a condition variable costs.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace platform {

class WakeEvent {
  public:
    // Wait time that never ends by itself.
    static constexpr uint32_t kForever = UINT32_MAX;

    WakeEvent() = default;
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // Wakes the waiting thread, or, when none waits, makes the next wait return at once.
    void Notify();

    // Waits until notified or ms milliseconds (of CLOCK_MONOTONIC) have passed. true when
    // a notification ended the wait (it is taken), false when the time passed.
    bool Wait(uint32_t ms);

    // The same, timed by clock. With the system clock this is the real wait above; with
    // another clock (a ManualClock in tests) a pending notification is taken at once,
    // otherwise the clock sleeps ms (a manual clock just moves on) and then a
    // notification that arrived meanwhile is taken.
    bool Wait(uint32_t ms, Clock& clock);

    // Takes a pending notification without waiting; true when there was one.
    bool TryTake();

  private:
    // 1 while a notification is pending; the waiter sleeps on it while it is 0.
    std::atomic<uint32_t> pending_{0};
};

// Waits until done() is true or ms milliseconds of clock have passed, sleeping on wake in
// between. done() is called first and again after every wake-up, and at least every
// maxStepMs, for conditions that nobody notifies (such as a player reaching its end).
// true when done() answered true, false when the time ran out (never with kForever).
template <class Done>
bool WaitUntil(WakeEvent& wake, Clock& clock, uint32_t ms, Done&& done,
               uint32_t maxStepMs = WakeEvent::kForever) {
    const uint32_t start = clock.TickCount();
    for (;;) {
        if (done()) return true;
        uint32_t step = maxStepMs;
        if (ms != WakeEvent::kForever) {
            uint32_t elapsed = clock.TickCount() - start;  // wraps with the tick count
            if (elapsed >= ms) return false;
            if (ms - elapsed < step) step = ms - elapsed;
        }
        wake.Wait(step, clock);
    }
}

}  // namespace platform
