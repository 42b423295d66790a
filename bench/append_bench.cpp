// TextFileAppend( throughput: lines per second into one shared file, from 1
// and from 100 threads (one per line). After the run every line of the file is
// checked to be whole (no line lost or cut into by another).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "builtins/text_append.h"

namespace {

std::string FileName() {
    return "/tmp/windrelle_append_bench_" + std::to_string(::getpid()) + ".txt";
}

void Append(benchmark::State& state) {
    static const std::string name = FileName();
    if (state.thread_index() == 0) std::remove(name.c_str());
    const std::string text(60, static_cast<char>('a' + state.thread_index() % 26));
    for (auto _ : state) {
        builtins::TTxtAppend::Instance().Append(name, text, 3, state.thread_index());
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        builtins::TTxtAppend::Instance().CloseAll();
    }
}
BENCHMARK(Append)->Threads(1)->Threads(100)->UseRealTime();

// Checks the file the last run left: every line carries one thread's text whole.
void Check(benchmark::State& state) {
    for (auto _ : state) {
        std::ifstream in(FileName());
        std::string line;
        int64_t lines = 0;
        int64_t broken = 0;
        while (std::getline(in, line)) {
            ++lines;
            const size_t mark = line.find("]: ");
            if (mark == std::string::npos || line.size() != mark + 3 + 60 ||
                line.find_first_not_of(line[mark + 3], mark + 3) != std::string::npos) {
                ++broken;
            }
        }
        state.counters["lines"] = static_cast<double>(lines);
        state.counters["broken"] = static_cast<double>(broken);
    }
    std::remove(FileName().c_str());
}
BENCHMARK(Check)->Iterations(1);

}  // namespace
