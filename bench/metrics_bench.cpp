// The cost of one scrape of /metrics: the service figures' text (MetricsText) for a line host
// of 2,000 virtual lines (each line's kind and state counted), with every call counter
// moved so that each histogram and label child is written out; and the size of the text.
//   build/metrics_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>

#include "base/run_cfg.h"
#include "monitor/observe/call_insight.h"
#include "monitor/observe/service_metrics.h"
#include "telephony/tel_drive.h"

namespace {

void BM_Scrape(benchmark::State& state) {
    base::TagRunCfg cfg;
    cfg.virLinesNum = static_cast<int>(state.range(0));
    telephony::TagTelDrive::Options options;
    options.writeLinesList = false;
    telephony::TagTelDrive drive(&cfg, options);
    telephony::SetTelDrive(&drive);
    auto& metrics = monitor::observe::ProcessMetrics();
    for (int kind = 0; kind < monitor::observe::kLineKinds; ++kind) {
        metrics.CallStarted(kind, false);
        metrics.CallEnded(kind, monitor::observe::EndCause::kCompleted, 30, 25);
    }
    metrics.DbStatement("select", true, 0.002);
    metrics.HttpRequest(200, 0.05);
    metrics.QueueWaitEnded("sales", true, 12);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string text = monitor::observe::MetricsText();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    telephony::SetTelDrive(nullptr);
}
BENCHMARK(BM_Scrape)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
