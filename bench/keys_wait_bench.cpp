// 1000 virtual lines each waiting in GetKeys with a 30 s time-out: the processor time the
// idle process takes (percent of one core), and the time from a key appended to a line's
// key queue (AppendKeys, which wakes the line) to GetKeys returning it, over 200 keys.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "platform/clock.h"
#include "telephony/vir_call.h"

namespace {

// Only the first kKeys lines receive a key. The remaining 800 are aborted after the latency run.
constexpr int kLines = 1000;
constexpr int kKeys = 200;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The monotonic clock in nanoseconds, compared across threads. The returned stamps start at zero,
// which the latency loop reads as "GetKeys has not returned yet".
int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void BM_ThousandLinesInGetKeys(benchmark::State& state) {
    for (auto _ : state) {
        monitor::TagMonitor table(kLines);
        // The monitor table is installed before any call is made and removed only after every
        // thread has joined, while the table is still alive.
        monitor::SetMonitor(&table);
        std::vector<std::unique_ptr<telephony::TagVirCall>> calls;
        std::vector<std::atomic<int64_t>> returned(kLines);
        for (int i = 0; i < kLines; ++i) {
            calls.push_back(std::make_unique<telephony::TagVirCall>(nullptr, i, "v"));
            calls.back()->WaitRing(0);
        }
        std::vector<std::thread> threads;
        for (int i = 0; i < kLines; ++i) {
            threads.emplace_back([&, i] {
                std::string keys;
                calls[i]->GetKeys(keys, 1, 30, '#');
                returned[i].store(NowNs());
            });
        }
        platform::SleepMs(500);  // all waiting

        const double cpuBefore = ProcessCpuSeconds();
        const int64_t wallBefore = NowNs();
        platform::SleepMs(3000);
        // Processor seconds per wall second. For example, 0.03 s of CPU over 3 s reads as 1 % of
        // one core.
        const double idle = (ProcessCpuSeconds() - cpuBefore) / ((NowNs() - wallBefore) / 1e9);

        std::vector<double> latencyMs;
        for (int i = 0; i < kKeys; ++i) {
            // Keys go out one line at a time: each is timed until that line's thread stamps its
            // return, so the latencies never overlap.
            const int64_t typed = NowNs();
            calls[i]->AppendKeys("5");
            while (returned[i].load() == 0)
                sched_yield();
            latencyMs.push_back((returned[i].load() - typed) / 1e6);
        }
        // Lines that got no key are set to abort before the joins, rather than left for their 30 s
        // time-out.
        for (int i = kKeys; i < kLines; ++i)
            calls[i]->SetAbort(true);
        for (std::thread& t : threads)
            t.join();
        monitor::SetMonitor(nullptr);

        std::sort(latencyMs.begin(), latencyMs.end());
        state.counters["idle_cpu_percent"] = idle * 100;
        // Of the 200 sorted values, index 100 is taken as the median and index 198 (200*99/100) as
        // p99.
        state.counters["key_p50_ms"] = latencyMs[kKeys / 2];
        state.counters["key_p99_ms"] = latencyMs[kKeys * 99 / 100];
    }
}
BENCHMARK(BM_ThousandLinesInGetKeys)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
