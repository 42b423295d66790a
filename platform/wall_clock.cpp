// Calendar clock and tick count with the test override.
#include "platform/wall_clock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

// The override is three independent atomics: a reader that races with a
// change may see the old seconds with the new tick, which no test relies on.
std::atomic<bool> overrideOn{false};
std::atomic<int64_t> overrideSeconds{0};
std::atomic<uint32_t> overrideTick{0};

}  // namespace

int64_t WallClockSeconds() {
    if (overrideOn.load(std::memory_order_acquire)) {
        return overrideSeconds.load(std::memory_order_relaxed);
    }
    return static_cast<int64_t>(std::time(nullptr));
}

uint32_t TickCount() {
    if (overrideOn.load(std::memory_order_acquire)) {
        return overrideTick.load(std::memory_order_relaxed);
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SetTestClock(int64_t unixSeconds, uint32_t tickMs) {
    overrideSeconds.store(unixSeconds, std::memory_order_relaxed);
    overrideTick.store(tickMs, std::memory_order_relaxed);
    overrideOn.store(true, std::memory_order_release);
}

void ClearTestClock() {
    overrideOn.store(false, std::memory_order_release);
}

}  // namespace platform
