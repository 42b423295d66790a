// The system clock on CLOCK_MONOTONIC, CLOCK_REALTIME and nanosleep, and the manual
// clock used by tests.
#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <thread>

namespace platform {

uint32_t TickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Unsigned arithmetic: the cut to 32 bits is the wrap of the tick count.
    uint64_t ms =
        static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

int64_t TimeNow() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

void SleepMs(uint32_t ms) {
    timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // Resume after a signal with the time still left.
    while (nanosleep(&req, &req) == -1 && errno == EINTR) {
    }
}

namespace {

class OsClock final : public Clock {
  public:
    uint32_t TickCount() const override { return platform::TickCount(); }
    int64_t Now() const override { return platform::TimeNow(); }
    void SleepMs(uint32_t ms) override { platform::SleepMs(ms); }
};

}  // namespace

Clock& SystemClock() {
    static OsClock clock;
    return clock;
}

namespace {
std::atomic<Clock*> processClock{nullptr};
}  // namespace

Clock& ProcessClock() {
    Clock* clock = processClock.load(std::memory_order_acquire);
    return clock != nullptr ? *clock : SystemClock();
}

void SetProcessClock(Clock* clock) { processClock.store(clock, std::memory_order_release); }

int64_t ManualClock::Now() const {
    int64_t ms = wallMs_.load(std::memory_order_relaxed);
    // Floor division, so that times before the epoch also count whole seconds down.
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

void ManualClock::Advance(uint32_t ms) {
    tick_.fetch_add(ms, std::memory_order_relaxed);
    wallMs_.fetch_add(ms, std::memory_order_relaxed);
}

void ManualClock::SleepMs(uint32_t ms) {
    Advance(ms);
    std::this_thread::yield();
}

}  // namespace platform
