// Latency from setting a line's quit request to the first statement of its OnSysQuit()
// handler, while the line's script waits in Sleep(. The quit request is set the way the
// line host sets it (the flag, then the channel's wake event); the handler's first
// statement records the time. Optionally other lines sleep in a loop meanwhile, each on
// its own thread, as idle lines of a running system do.
//
// Reported per run: the mean as the benchmark time (manual time), and the 50th and 99th
// percentiles and the maximum as counters, in microseconds.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "platform/clock.h"
#include "platform/thread.h"
#include "telephony/kv_call.h"

namespace {

int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::atomic<int64_t> handlerNs{0};
std::atomic<int> phase{0};

// Print(n) of the measured script: 1 marks the script about to sleep, 2 the start of the
// quit handler (its time is taken). Other values do nothing.
class MarkPrint final : public engine::TagOper {
  public:
    MarkPrint(engine::BuiltinArgs args, engine::TagTelBasic*) : value_(args[0]) {}
    int Run() override {
        const int n = value_->ToInt();
        if (n == 2) handlerNs.store(NowNs());
        if (n == 1 || n == 2) phase.store(n);
        return 0;
    }

  private:
    engine::TagVar* value_;
};

class BenchChannel final : public telephony::TagKvCall {
  public:
    explicit BenchChannel(int lineNo) : TagKvCall(nullptr, lineNo, "bench") {}
};

constexpr const char* kMeasuredScript =
    "Print(1)\nSleep(100)\nreturn(0)\nOnSysQuit()\nPrint(2)\nreturn(0)\n";
constexpr const char* kIdleScript = "while(1)\n{\nSleep(1)\n}\nreturn(0)\n";

std::string WriteScript(const char* name, const char* text) {
    const std::string path = "/tmp/windrelle_" + std::to_string(getpid()) + "_" + name;
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return {};
    std::fputs(text, f);
    std::fclose(f);
    return path;
}

// A line: its channel, its interpreter and the thread that runs the script.
struct Line {
    explicit Line(int lineNo) : channel(lineNo) {}
    bool Load(const std::string& script) {
        engine::InstanceSetup setup;
        setup.scriptFile = script;
        setup.lineNo = channel.lineNo;
        setup.channel = &channel;
        setup.linesCount = 1;
        basic = std::make_unique<engine::TagTelBasic>(setup);
        return basic->InitRet() == 0;
    }
    void Quit(bool stop) {
        basic->Flags().quitRequest.Set(true);
        if (stop) basic->Flags().closing.Set(true);
        channel.Wake().Notify();
    }
    BenchChannel channel;
    std::unique_ptr<engine::TagTelBasic> basic;
    platform::Thread thread;
};

void BM_QuitToHandler(benchmark::State& state) {
    const int idleLines = static_cast<int>(state.range(0));
    const std::string measured = WriteScript("quit.kvs", kMeasuredScript);
    const std::string idle = WriteScript("idle.kvs", kIdleScript);
    engine::BuiltinFactory previous =
        engine::ReplaceBuiltinFactoryForTest("Print(", &engine::MakeBuiltin<MarkPrint>);

    std::vector<std::unique_ptr<Line>> others;
    for (int i = 0; i < idleLines; ++i) {
        others.push_back(std::make_unique<Line>(i + 1));
        Line& line = *others.back();
        if (!line.Load(idle)) {
            state.SkipWithError("idle script did not compile");
            return;
        }
        line.thread.Start([&line] { line.basic->Run(); });
    }

    std::vector<double> samples;
    for (auto _ : state) {
        Line line(0);
        if (!line.Load(measured)) {
            state.SkipWithError("script did not compile");
            break;
        }
        phase.store(0);
        line.thread.Start([&line] { line.basic->Run(); });
        while (phase.load() != 1)
            sched_yield();
        platform::SleepMs(2);  // the script is in Sleep( by now
        const int64_t asked = NowNs();
        line.Quit(false);
        while (phase.load() != 2)
            sched_yield();
        const double seconds = static_cast<double>(handlerNs.load() - asked) / 1e9;
        line.thread.Join();
        state.SetIterationTime(seconds);
        samples.push_back(seconds);
    }

    for (auto& line : others)
        line->Quit(true);
    others.clear();  // joins the threads, then frees the interpreters
    engine::ReplaceBuiltinFactoryForTest("Print(", previous);
    std::remove(measured.c_str());
    std::remove(idle.c_str());

    if (samples.empty()) return;
    std::sort(samples.begin(), samples.end());
    auto at = [&](double q) {
        size_t i = static_cast<size_t>(q * static_cast<double>(samples.size() - 1));
        return samples[i] * 1e6;
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = samples.back() * 1e6;
}
BENCHMARK(BM_QuitToHandler)
    ->Arg(0)
    ->Arg(500)
    ->UseManualTime()
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
