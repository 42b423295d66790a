// The process CPU sampler on getrusage, and the headroom wait.
#include "platform/cpu_usage.h"

#include <sys/resource.h>

namespace platform {

uint64_t ProcessCpuMs() {
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    auto ms = [](const timeval& tv) {
        return static_cast<uint64_t>(tv.tv_sec) * 1000u + static_cast<uint64_t>(tv.tv_usec) / 1000u;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

CpuSampler::CpuSampler(Clock& clock, std::function<uint64_t()> cpuMs)
    : clock_(clock), cpuMs_(std::move(cpuMs)), lastTick_(clock.TickCount()), lastCpu_(cpuMs_()) {}

int CpuSampler::Usage() {
    // The figure is fresh, or another thread is taking a sample: the previous figure.
    if (clock_.TickCount() - lastTick_.load(std::memory_order_relaxed) < kMinSampleMs)
        return usage_.load(std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return usage_.load(std::memory_order_relaxed);
    const uint32_t now = clock_.TickCount();
    // wraps with the tick count
    const uint32_t elapsed = now - lastTick_.load(std::memory_order_relaxed);
    if (elapsed < kMinSampleMs) return usage_.load(std::memory_order_relaxed);
    const uint64_t cpu = cpuMs_();
    // CPU time never runs backwards; a source that does is read as idle.
    const uint64_t used = cpu >= lastCpu_ ? cpu - lastCpu_ : 0;
    const uint64_t percent = used * 100u / elapsed;
    const int usage = percent > 100000u ? 100000 : static_cast<int>(percent);
    usage_.store(usage, std::memory_order_relaxed);
    lastTick_.store(now, std::memory_order_relaxed);
    lastCpu_ = cpu;
    return usage;
}

CpuSampler& CpuSampler::Process() {
    static CpuSampler sampler(SystemClock(), &ProcessCpuMs);
    return sampler;
}

bool WaitForCpuHeadroom(CpuSampler& sampler, Clock& clock, int checks, uint32_t settleMs) {
    for (int i = 0; i < checks; ++i) {
        if (sampler.Usage() < kCpuHeadroomPercent) {
            if (settleMs > 0) clock.SleepMs(settleMs);
            return true;
        }
        clock.SleepMs(kCpuBusySleepMs);
    }
    return false;
}

bool WaitForCpuHeadroom(int checks, uint32_t settleMs) {
    return WaitForCpuHeadroom(CpuSampler::Process(), SystemClock(), checks, settleMs);
}

}  // namespace platform
