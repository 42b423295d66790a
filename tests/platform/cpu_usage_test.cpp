// The CPU sampler's figure and the headroom wait, on a manual clock and a
// CPU counter the test moves.
#include "platform/cpu_usage.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread.h"

namespace {

struct FakeCpu {
    uint64_t ms = 0;
};

TEST(CpuUsage, SamplesAtMostEvery400Ms) {
    platform::ManualClock clock(1000, 0);
    FakeCpu cpu;
    platform::CpuSampler sampler(clock, [&cpu] { return cpu.ms; });
    cpu.ms = 300;
    clock.Advance(399);
    EXPECT_EQ(sampler.Usage(), 0);  // too early: the previous figure
    clock.Advance(101);             // 500 ms since the first sample
    EXPECT_EQ(sampler.Usage(), 60);
    cpu.ms += 1000;
    clock.Advance(200);
    EXPECT_EQ(sampler.Usage(), 60);  // kept
    clock.Advance(300);
    EXPECT_EQ(sampler.Usage(), 200);  // two cores busy for 500 ms
}

TEST(CpuUsage, ASampleInProgressDoesNotHoldOtherCallers) {
    platform::ManualClock clock(0, 0);
    std::atomic<int> reads{0};
    std::atomic<bool> release{false};
    platform::CpuSampler sampler(clock, [&] {
        // The second read (the first new sample) stays in progress until released.
        const int read = ++reads;
        if (read == 2) {
            while (!release.load())
                platform::SleepMs(1);
        }
        return read == 1 ? uint64_t{0} : uint64_t{250};
    });
    clock.Advance(500);
    platform::Thread sampling;
    std::atomic<int> sampled{-1};
    sampling.Start([&] { sampled = sampler.Usage(); });
    while (reads.load() < 2)
        platform::SleepMs(1);
    // Should the caller wait for the sample after all, a watchdog ends it after 2 s.
    platform::Thread watchdog;
    watchdog.Start([&] {
        for (int i = 0; i < 200 && !release.load(); ++i)
            platform::SleepMs(10);
        release = true;
    });
    const uint32_t start = platform::TickCount();
    EXPECT_EQ(sampler.Usage(), 0);  // the previous figure, at once
    EXPECT_LT(platform::TickCount() - start, 1000u);
    release = true;
    watchdog.Join();
    sampling.Join();
    EXPECT_EQ(sampled.load(), 50);
    EXPECT_EQ(reads.load(), 2);
}

TEST(CpuUsage, TickWrapIsOneInterval) {
    platform::ManualClock clock(0xFFFFFF00u, 0);
    FakeCpu cpu;
    platform::CpuSampler sampler(clock, [&cpu] { return cpu.ms; });
    clock.Advance(1000);
    cpu.ms = 100;
    EXPECT_EQ(sampler.Usage(), 10);
}

TEST(CpuUsage, WaitReturnsOnceBelowTheLimitAfterSettling) {
    platform::ManualClock clock(0, 0);
    FakeCpu cpu;
    platform::CpuSampler sampler(clock, [&cpu, &clock] {
        // 90 % busy for the first two seconds, idle afterwards.
        uint32_t t = clock.TickCount();
        cpu.ms = t < 2000 ? t * 9 / 10 : 1800;
        return cpu.ms;
    });
    clock.Advance(500);
    EXPECT_TRUE(platform::WaitForCpuHeadroom(sampler, clock, 200, 45));
    // Checks every 320 ms; new samples at 500, 1140 and 1780 read 90 %, the
    // one at 2420 reads 30 % (198 ms over 640), then the 45 ms settle.
    EXPECT_EQ(clock.TickCount(), 2420u + 45u);
}

TEST(CpuUsage, WaitGivesUpAfterTheLastCheck) {
    platform::ManualClock clock(0, 0);
    platform::CpuSampler sampler(clock, [&clock] { return uint64_t{clock.TickCount()} * 2; });
    clock.Advance(500);
    EXPECT_FALSE(platform::WaitForCpuHeadroom(sampler, clock, 3, 45));
    EXPECT_EQ(clock.TickCount(), 500u + 3 * platform::kCpuBusySleepMs);
}

TEST(CpuUsage, ProcessCpuTimeGrowsWithWork) {
    // Busy until the process has used 20 ms more (other tests may share the
    // cores, so wall time is only the bound).
    const uint64_t before = platform::ProcessCpuMs();
    volatile uint64_t sink = 0;
    const uint32_t start = platform::TickCount();
    while (platform::ProcessCpuMs() < before + 20 && platform::TickCount() - start < 20000)
        sink = sink + 1;
    EXPECT_GE(platform::ProcessCpuMs(), before + 20);
}

}  // namespace
