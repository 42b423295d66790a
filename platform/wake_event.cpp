// The wake-up object on one futex word. A notification sets the word to 1 and wakes the
// waiter; a wait takes the word back to 0 or, while it is 0, sleeps on it until woken or
// until its deadline on CLOCK_MONOTONIC (setting the wall clock neither stretches nor
// cuts a wait).
#include "platform/wake_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "the futex word must be a plain 32-bit word");

uint32_t* Word(std::atomic<uint32_t>& word) {
    return reinterpret_cast<uint32_t*>(&word);
}

constexpr int64_t kNsPerSecond = 1000000000;

int64_t MonotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

}  // namespace

void WakeEvent::Notify() {
    if (pending_.exchange(1) == 0) {
        syscall(SYS_futex, Word(pending_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
    }
}

bool WakeEvent::TryTake() {
    return pending_.exchange(0) == 1;
}

bool WakeEvent::Wait(uint32_t ms) {
    const int64_t deadline = MonotonicNs() + static_cast<int64_t>(ms) * 1000000;
    for (;;) {
        if (TryTake()) return true;
        timespec left{};
        if (ms != kForever) {
            const int64_t ns = deadline - MonotonicNs();
            if (ns <= 0) return false;
            left.tv_sec = static_cast<time_t>(ns / kNsPerSecond);
            left.tv_nsec = static_cast<long>(ns % kNsPerSecond);
        }
        // Sleeps only while the word is still 0; a notification, a signal or the time
        // ends it, and the loop looks again.
        syscall(SYS_futex, Word(pending_), FUTEX_WAIT_PRIVATE, 0, ms == kForever ? nullptr : &left,
                nullptr, 0);
    }
}

bool WakeEvent::Wait(uint32_t ms, Clock& clock) {
    if (&clock == &SystemClock()) return Wait(ms);
    if (TryTake()) return true;
    clock.SleepMs(ms);
    return TryTake();
}

}  // namespace platform
