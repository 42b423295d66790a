// The virtual clock of fast runs and call-flow tests.
#include "app/virtual_clock.h"

#include <thread>

namespace app {

VirtualClock::VirtualClock() : VirtualClock(platform::TimeNow()) {}

VirtualClock::VirtualClock(int64_t startSeconds)
    : startTick_(platform::TickCount()), startWallMs_(startSeconds * 1000) {}

uint32_t VirtualClock::TickCount() const {
    return startTick_ + static_cast<uint32_t>(ElapsedMs());  // wraps like the real one
}

int64_t VirtualClock::Now() const {
    return (startWallMs_ + static_cast<int64_t>(ElapsedMs())) / 1000;
}

void VirtualClock::At(uint64_t atMs, std::function<void()> action) {
    scheduled_.emplace(atMs, std::move(action));
}

void VirtualClock::SetLimit(uint64_t limitMs, std::function<void()> onLimit) {
    limitMs_ = limitMs;
    onLimit_ = std::move(onLimit);
}

void VirtualClock::RunDue() {
    while (!scheduled_.empty() && scheduled_.begin()->first <= ElapsedMs()) {
        std::function<void()> action = std::move(scheduled_.begin()->second);
        scheduled_.erase(scheduled_.begin());
        action();
    }
}

void VirtualClock::SleepMs(uint32_t ms) {
    const uint64_t now = ElapsedMs();
    uint64_t until = now + ms;
    if (!scheduled_.empty() && scheduled_.begin()->first < until)
        until = scheduled_.begin()->first > now ? scheduled_.begin()->first : now;
    elapsed_.store(until, std::memory_order_relaxed);
    RunDue();
    if (until >= limitMs_ && onLimit_) {
        std::function<void()> onLimit = std::move(onLimit_);
        onLimit_ = nullptr;
        onLimit();
    }
    // Other threads (a watcher, a peer) get their turn, as after a real sleep.
    std::this_thread::yield();
}

}  // namespace app
