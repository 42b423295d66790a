// Idle cost of the board's SS1 lines: N digital channels of a software board, each on a
// thread of its own (512 KiB stacks, as line threads are) waiting for a call in WaitRing,
// as the lines of a running system do between calls. Reported: the process CPU over a few
// seconds of idling as a share of one core (counter cpu_pct), and the same per 1000 lines.
// The idle E1 lines of a system (1,920 = 64 trunks) should cost at most 1 % of a core.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/thread.h"
#include "telephony/board/dj_ss1.h"
#include "telephony/soft_board/soft_board.h"

namespace {

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void BM_IdleE1Lines(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    telephony::SoftBoardConfig cfg;
    cfg.digital = lines;
    auto board = std::make_shared<telephony::SoftBoard>(cfg);
    telephony::TagDjSs1Drive drive(board, board);
    std::vector<std::unique_ptr<telephony::TagTelLine>> made;
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int i = 0; i < lines; ++i) {
        made.push_back(drive.MakeLine(i, i));
        telephony::TagKvCall* call = made.back()->pKvCall.get();
        threads.push_back(std::make_unique<platform::Thread>());
        threads.back()->Start([call] {
            while (!call->IsAbort()) call->WaitRing(10);
        });
    }
    platform::SleepMs(2000);  // every line is in its wait
    for (auto _ : state) {
        double cpu = CpuSeconds();
        uint32_t start = platform::TickCount();
        platform::SleepMs(5000);
        double wall = (platform::TickCount() - start) / 1000.0;
        state.counters["cpu_pct"] = 100.0 * (CpuSeconds() - cpu) / wall;
    }
    for (auto& line : made) line->pKvCall->SetAbort(true);
    for (auto& t : threads) t->Join();
}
BENCHMARK(BM_IdleE1Lines)->Arg(300)->Arg(1920)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
