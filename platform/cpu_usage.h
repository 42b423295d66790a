// The process's CPU usage as the line host and the compiler see it, and the
// wait for CPU headroom that paces the loading of many lines at once.
//
// Usage is the process's kernel plus user time consumed since the previous
// sample, in milliseconds, times 100, divided by the wall-clock milliseconds
// since that sample. A new sample is taken only when at least 400 ms have
// passed since the last one; in between, the previous figure is returned. One
// sampler serves every thread of the process; one thread at a time takes a
// sample under its lock, and a thread that finds the lock taken gets the
// previous figure rather than waiting (thousands of lines ask at once when
// they start their scripts).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/clock.h"

namespace platform {

// Kernel plus user CPU time of the whole process so far, in milliseconds.
uint64_t ProcessCpuMs();

class CpuSampler {
  public:
    static constexpr uint32_t kMinSampleMs = 400;

    // clock gives the wall-clock ticks, cpuMs the process's CPU time; both
    // must outlive the sampler. The first sample is taken here.
    CpuSampler(Clock& clock, std::function<uint64_t()> cpuMs);

    // The usage in percent (above 100 when several cores are busy).
    int Usage();

    // The sampler of the process, on the system clock and ProcessCpuMs.
    static CpuSampler& Process();

  private:
    Clock& clock_;
    std::function<uint64_t()> cpuMs_;
    std::mutex mutex_;                // held while a sample is taken
    std::atomic<uint32_t> lastTick_;  // written under mutex_
    uint64_t lastCpu_;                // guarded by mutex_
    std::atomic<int> usage_{0};       // written under mutex_
};

// The usage below which a load may go ahead.
inline constexpr int kCpuHeadroomPercent = 55;
// The sleep between two checks that found the process busy.
inline constexpr uint32_t kCpuBusySleepMs = 320;

// Up to `checks` times: when the usage is below kCpuHeadroomPercent, sleeps
// settleMs (when above 0) and returns true; otherwise sleeps kCpuBusySleepMs
// and tries again. Returns false after the last try (the caller goes ahead
// anyway).
bool WaitForCpuHeadroom(CpuSampler& sampler, Clock& clock, int checks, uint32_t settleMs);
// The same with the process's sampler and the system clock.
bool WaitForCpuHeadroom(int checks, uint32_t settleMs);

}  // namespace platform
