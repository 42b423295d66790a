// The service's figures on prometheus-cpp (service_metrics.h).
#include "monitor/observe/service_metrics.h"

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/run_cfg.h"

namespace monitor::observe {

namespace {

// Label text per line kind, reached through KindIndex. Its last slot also takes every line type
// out of range.
constexpr std::string_view kLineKindNames[kLineKinds] = {
    "virtual", "analog_trunk", "analog_user", "recording", "digital",
    "h323",    "sip",          "voip",        "fax",       "other"};

constexpr std::string_view kEndCauseNames[] = {"completed", "abandoned", "unanswered",
                                               "dial_failed"};
// Ties the name table to EndCause, so a cause added without a name fails to compile.
static_assert(std::size(kEndCauseNames) == static_cast<size_t>(EndCause::kCount));

// Expands the operation list with a macro that keeps only each entry's text, so the names sit in
// the list's order and OperationFamilyName indexes them by the family's value.
constexpr std::string_view kOperationNames[] = {
#define OBSERVE_NAME(id, text) text,
    OBSERVE_OPERATION_FAMILIES(OBSERVE_NAME)
#undef OBSERVE_NAME
};

// The six call states, paired by index with the census counts that Text reads.
constexpr std::string_view kLineStateNames[6] = {"idle",     "ringing",  "dialling",
                                                 "connected", "released", "failed"};

// Call and talk times: from a few seconds to an hour.
const prometheus::Histogram::BucketBoundaries kCallBuckets = {5,   10,  20,  30,   60,  120,
                                                              300, 600, 1200, 1800, 3600};
// Requests to databases and web services.
const prometheus::Histogram::BucketBoundaries kRequestBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10};
// Waits in a queue.
const prometheus::Histogram::BucketBoundaries kWaitBuckets = {1,  5,   10,  15,  20, 30,
                                                              45, 60, 120, 300, 600};

// Wall clock in milliseconds: 2 s and 345678901 ns give 2345.
int64_t WallMs() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Line types 0 to kLineKinds-2 keep their own slot, and negatives and anything larger go to the
// last one. Type 4 gives "digital", and type -1 gives the last slot.
int KindIndex(int lineType) {
    return lineType >= 0 && lineType < kLineKinds - 1 ? lineType : kLineKinds - 1;
}

// Turns an Http( status into a label. Zero or negative gives "failed", codes outside 100..599 give
// "other", and any other code gives its own digits, so 404 gives "404". This keeps the label's
// values within a fixed set.
std::string StatusClass(int status) {
    if (status <= 0) return "failed";
    if (status < 100 || status > 599) return "other";
    return std::to_string(status);
}

// Families built with this are filled by hand at scrape time and never enter the registry.
prometheus::MetricFamily Family(std::string name, std::string help, prometheus::MetricType type) {
    prometheus::MetricFamily family;
    family.name = std::move(name);
    family.help = std::move(help);
    family.type = type;
    return family;
}

// Only counters and gauges are built by hand, so any type other than counter sets the gauge value.
void AddValue(prometheus::MetricFamily& family, double value,
              std::vector<prometheus::ClientMetric::Label> labels = {}) {
    prometheus::ClientMetric metric;
    metric.label = std::move(labels);
    if (family.type == prometheus::MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    family.metric.push_back(std::move(metric));
}

// What /proc tells of the process: CPU seconds, resident and virtual bytes, threads.
struct ProcessFacts {
    double cpuSeconds = 0;
    double residentBytes = 0;
    double virtualBytes = 0;
    int threads = 0;
    int openFds = 0;
};

// A file of /proc, which reports no size: read until its end.
bool ReadProcFile(const char* path, std::string& out) {
    // Returns false only when the file cannot be opened, and a read error just ends the loop with
    // what was read. Reading stops once the text reaches 64 KiB, which is checked after each 4 KiB
    // chunk.
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0 && out.size() < 65536) out.append(buf, n);
    std::fclose(file);
    return true;
}

ProcessFacts ReadProcessFacts() {
    ProcessFacts facts;
    std::string stat;
    if (ReadProcFile("/proc/self/stat", stat)) {
        // The fields after the command, which is in parentheses and may hold blanks.
        const size_t close = stat.rfind(')');
        if (close != std::string::npos) {
            std::vector<std::string> fields;
            // close + 2 skips the ')' and the blank after it, so the first piece is the state
            // field.
            size_t at = close + 2;
            while (at < stat.size()) {
                size_t end = stat.find(' ', at);
                if (end == std::string::npos) end = stat.size();
                fields.push_back(stat.substr(at, end - at));
                at = end + 1;
            }
            // fields[0] is field 3 (state): utime 14, stime 15, threads 20, vsize 23, rss 24.
            auto field = [&fields](size_t n) {
                // field(n) gives 0 for a field the line lacks, so a short line leaves those facts
                // at zero instead of indexing past the end.
                return n - 3 < fields.size() ? std::strtod(fields[n - 3].c_str(), nullptr) : 0.0;
            };
            const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
            // utime and stime are in clock ticks: at 100 ticks a second, 250 + 50 ticks give 3.0
            // s. A non-positive tick rate falls back to 100.
            facts.cpuSeconds = (field(14) + field(15)) / (ticks > 0 ? ticks : 100);
            facts.threads = static_cast<int>(field(20));
            facts.virtualBytes = field(23);
            // vsize is already in bytes, while rss is in pages, so 1000 pages of 4096 bytes give
            // 4096000.
            facts.residentBytes = field(24) * static_cast<double>(sysconf(_SC_PAGESIZE));
        }
    }
    std::error_code error;
    // Counts the entries of /proc/self/fd without throwing. An error while opening or stepping
    // stops the count where it stands.
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end;
         !error && it != end; it.increment(error)) {
        ++facts.openFds;
    }
    if (facts.openFds > 0) --facts.openFds;  // the listing's own descriptor
    return facts;
}

}  // namespace

// Any int is accepted, and an out-of-range type names the last slot.
std::string_view LineKindName(int lineType) {
    return kLineKindNames[KindIndex(lineType)];
}

// cause must be a named cause, below kCount, since it indexes the table directly.
std::string_view EndCauseName(EndCause cause) {
    return kEndCauseNames[static_cast<int>(cause)];
}

std::string_view OperationFamilyName(OperationFamily family) {
    return kOperationNames[static_cast<int>(family)];
}

// The four series of one queue label, owned by their families in the registry. The pointers stay
// valid as long as registry_ does.
struct ServiceMetrics::Queue {
    prometheus::Counter* answered = nullptr;
    prometheus::Counter* within = nullptr;
    prometheus::Counter* abandoned = nullptr;
    prometheus::Histogram* wait = nullptr;
};

// A threshold of zero or less falls back to kDefaultServiceLevelSeconds. startMs_ is taken here
// and serves both the start-time and the uptime gauges.
ServiceMetrics::ServiceMetrics(double serviceLevelSeconds)
    : serviceLevelSeconds_(serviceLevelSeconds > 0 ? serviceLevelSeconds
                                                   : kDefaultServiceLevelSeconds),
      startMs_(WallMs()),
      registry_(std::make_unique<prometheus::Registry>()) {
    using prometheus::BuildCounter;
    using prometheus::BuildHistogram;
    prometheus::Registry& r = *registry_;
    // The families whose labels are all known up front are registered here, and the loop below
    // creates all their series at once.
    auto& started = BuildCounter()
                        .Name("windrelle_calls_started_total")
                        .Help("Calls started, by line kind and direction")
                        .Register(r);
    auto& answered = BuildCounter()
                         .Name("windrelle_calls_answered_total")
                         .Help("Calls answered (connected), by line kind")
                         .Register(r);
    auto& ended = BuildCounter()
                      .Name("windrelle_calls_ended_total")
                      .Help("Calls ended, by line kind and end cause")
                      .Register(r);
    auto& callSeconds = BuildHistogram()
                            .Name("windrelle_call_duration_seconds")
                            .Help("Time from a call's start to its end, by line kind")
                            .Register(r);
    auto& talkSeconds = BuildHistogram()
                            .Name("windrelle_call_talk_seconds")
                            .Help("Time from a call's answer to its end, by line kind")
                            .Register(r);
    auto& keys = BuildCounter()
                     .Name("windrelle_keys_received_total")
                     .Help("Keys (DTMF digits) taken by key waits, by line kind")
                     .Register(r);
    // Every kind×direction, kind and kind×cause series is created now. Each then appears at zero
    // before its first event, and the counting methods only follow a cached pointer with no label
    // lookup. Both call histograms share the seconds buckets.
    for (int k = 0; k < kLineKinds; ++k) {
        const std::string kind(kLineKindNames[k]);
        started_[k][0] = &started.Add({{"kind", kind}, {"direction", "in"}});
        started_[k][1] = &started.Add({{"kind", kind}, {"direction", "out"}});
        answered_[k] = &answered.Add({{"kind", kind}});
        for (int c = 0; c < static_cast<int>(EndCause::kCount); ++c) {
            ended_[k][c] = &ended.Add({{"kind", kind}, {"cause", std::string(kEndCauseNames[c])}});
        }
        callSeconds_[k] = &callSeconds.Add({{"kind", kind}}, kCallBuckets);
        talkSeconds_[k] = &talkSeconds.Add({{"kind", kind}}, kCallBuckets);
        keys_[k] = &keys.Add({{"kind", kind}});
    }
    auto& operations = BuildCounter()
                           .Name("windrelle_operations_total")
                           .Help("Watched script operations run, by family")
                           .Register(r);
    // One series per operation family, labelled with its name in list order.
    for (int f = 0; f < static_cast<int>(OperationFamily::kCount); ++f) {
        operations_[f] = &operations.Add({{"operation", std::string(kOperationNames[f])}});
    }
    // Unlabelled counters: Add({}) creates the family's single series, and the pointer to it is
    // kept.
    scriptErrors_ = &BuildCounter()
                         .Name("windrelle_script_errors_total")
                         .Help("Script errors on the lines (failed assertions)")
                         .Register(r)
                         .Add({});
    alerts_ = &BuildCounter()
                   .Name("windrelle_alerts_total")
                   .Help("Operator alerts raised")
                   .Register(r)
                   .Add({});
    reloads_ = &BuildCounter()
                    .Name("windrelle_reloads_total")
                    .Help("Reloads of the line scripts")
                    .Register(r)
                    .Add({});
    // These families are kept as pointers because their labels (statement kind, status, queue) are
    // known only at run time, and their series are added on first use.
    dbStatements_ = &BuildCounter()
                         .Name("windrelle_db_statements_total")
                         .Help("Database statements run by scripts, by statement kind and result")
                         .Register(r);
    dbSeconds_ = &BuildHistogram()
                      .Name("windrelle_db_statement_seconds")
                      .Help("Time of a database statement, by statement kind")
                      .Register(r);
    dbPoolTimeouts_ = &BuildCounter()
                           .Name("windrelle_db_pool_timeouts_total")
                           .Help("Statements that found no pooled connection free in time")
                           .Register(r)
                           .Add({});
    httpRequests_ = &BuildCounter()
                         .Name("windrelle_http_requests_total")
                         .Help("Http( requests of scripts, by response status")
                         .Register(r);
    // Http( times go into one unlabelled histogram, while statuses get their own counter series.
    httpSeconds_ = &BuildHistogram()
                        .Name("windrelle_http_request_seconds")
                        .Help("Time of an Http( request")
                        .Register(r)
                        .Add({}, kRequestBuckets);
    auto& speech = BuildCounter()
                       .Name("windrelle_speech_jobs_total")
                       .Help("Text-to-speech jobs, by result")
                       .Register(r);
    // Index 0 is "ok" and 1 is "failed", matching how SpeechJob and FaxJob pick by ok.
    speech_[0] = &speech.Add({{"result", "ok"}});
    speech_[1] = &speech.Add({{"result", "failed"}});
    auto& fax = BuildCounter().Name("windrelle_fax_jobs_total").Help("Fax jobs, by result").Register(r);
    fax_[0] = &fax.Add({{"result", "ok"}});
    fax_[1] = &fax.Add({{"result", "failed"}});
    queueAnswered_ = &BuildCounter()
                          .Name("windrelle_queue_answered_total")
                          .Help("Queued callers taken by an agent line, by queue")
                          .Register(r);
    queueWithin_ = &BuildCounter()
                        .Name("windrelle_queue_answered_within_threshold_total")
                        .Help("Queued callers taken within the service-level threshold, by queue")
                        .Register(r);
    queueAbandoned_ = &BuildCounter()
                           .Name("windrelle_queue_abandoned_total")
                           .Help("Queued callers who hung up before an agent took them, by queue")
                           .Register(r);
    queueWait_ = &BuildHistogram()
                      .Name("windrelle_queue_wait_seconds")
                      .Help("Time a caller waited in a queue, answered or abandoned, by queue")
                      .Register(r);
    recordsWritten_ = &BuildCounter()
                           .Name("windrelle_call_records_written_total")
                           .Help("Call records written to the daily file")
                           .Register(r)
                           .Add({});
    recordsDropped_ = &BuildCounter()
                           .Name("windrelle_call_records_dropped_total")
                           .Help("Call records dropped because the writer's queue was full")
                           .Register(r)
                           .Add({});
    tracesWritten_ = &BuildCounter()
                          .Name("windrelle_call_traces_written_total")
                          .Help("Call traces written to the daily file")
                          .Register(r)
                          .Add({});
    recordDbFailures_ = &BuildCounter()
                             .Name("windrelle_call_record_db_failures_total")
                             .Help("Call records the database table did not take")
                             .Register(r)
                             .Add({});
}

ServiceMetrics::~ServiceMetrics() = default;

void ServiceMetrics::CallStarted(int lineType, bool outgoing) {
    // outgoing picks the "out" series, index 1.
    started_[KindIndex(lineType)][outgoing ? 1 : 0]->Increment();
}

void ServiceMetrics::CallAnswered(int lineType) {
    answered_[KindIndex(lineType)]->Increment();
}

// A negative talkSeconds marks a call that was never answered. It counts as ended and goes into
// the call-time histogram, but not into talk time. A 75 s call lands in the 120 s bucket and every
// bucket above.
void ServiceMetrics::CallEnded(int lineType, EndCause cause, double seconds, double talkSeconds) {
    const int k = KindIndex(lineType);
    ended_[k][static_cast<int>(cause)]->Increment();
    callSeconds_[k]->Observe(seconds);
    if (talkSeconds >= 0) talkSeconds_[k]->Observe(talkSeconds);
}

// A zero or negative count adds nothing.
void ServiceMetrics::KeysReceived(int lineType, int keys) {
    if (keys > 0) keys_[KindIndex(lineType)]->Increment(keys);
}

void ServiceMetrics::Operation(OperationFamily family) {
    operations_[static_cast<int>(family)]->Increment();
}

void ServiceMetrics::ScriptError() { scriptErrors_->Increment(); }
void ServiceMetrics::Alert() { alerts_->Increment(); }
void ServiceMetrics::Reload() { reloads_->Increment(); }
void ServiceMetrics::DbPoolTimeout() { dbPoolTimeouts_->Increment(); }
void ServiceMetrics::RecordWritten() { recordsWritten_->Increment(); }
void ServiceMetrics::RecordDropped() { recordsDropped_->Increment(); }
void ServiceMetrics::TraceWritten() { tracesWritten_->Increment(); }
void ServiceMetrics::RecordDbFailed() { recordDbFailures_->Increment(); }

void ServiceMetrics::SpeechJob(bool ok) { speech_[ok ? 0 : 1]->Increment(); }
void ServiceMetrics::FaxJob(bool ok) { fax_[ok ? 0 : 1]->Increment(); }

// Runs under queueMu_, and a known name returns its series. A new name gets its own label while
// fewer than kMaxQueues entries exist. After that it maps to "other", which is created once and
// then shared by every later new name, so the label's values stay bounded. The Queue sits in a
// unique_ptr and no entry is removed here, so the reference stays valid after the lock is
// released.
ServiceMetrics::Queue& ServiceMetrics::QueueFor(std::string_view name) {
    std::lock_guard<std::mutex> lock(queueMu_);
    auto it = queues_.find(name);
    if (it == queues_.end()) {
        const std::string label(queues_.size() < kMaxQueues ? name : std::string_view("other"));
        it = queues_.find(label);
        if (it == queues_.end()) {
            auto queue = std::make_unique<Queue>();
            queue->answered = &queueAnswered_->Add({{"queue", label}});
            queue->within = &queueWithin_->Add({{"queue", label}});
            queue->abandoned = &queueAbandoned_->Add({{"queue", label}});
            queue->wait = &queueWait_->Add({{"queue", label}}, kWaitBuckets);
            it = queues_.emplace(label, std::move(queue)).first;
        }
    }
    return *it->second;
}

// Creates the queue's series, so the queue shows at zero before its first caller ends a wait.
void ServiceMetrics::QueueSeen(std::string_view queue) {
    QueueFor(queue);
}

void ServiceMetrics::QueueWaitEnded(std::string_view queue, bool answered, double seconds) {
    Queue& q = QueueFor(queue);
    q.wait->Observe(seconds);
    if (!answered) {
        q.abandoned->Increment();
        return;
    }
    q.answered->Increment();
    if (seconds <= serviceLevelSeconds_) q.within->Increment();
}

// A copy of the labels made so far, including "other" once it exists, taken under the lock so the
// caller can iterate freely.
std::vector<std::string> ServiceMetrics::QueueNames() {
    std::lock_guard<std::mutex> lock(queueMu_);
    std::vector<std::string> names;
    for (const auto& [name, queue] : queues_) names.push_back(name);
    return names;
}

// Each call looks up or creates the series for this kind and result. Add on a label set that
// already exists returns that same series, so a repeated kind adds no series.
void ServiceMetrics::DbStatement(std::string_view kind, bool ok, double seconds) {
    const std::string label(kind);
    dbStatements_->Add({{"kind", label}, {"result", ok ? "ok" : "error"}}).Increment();
    dbSeconds_->Add({{"kind", label}}, kRequestBuckets).Observe(seconds);
}

// The label comes from StatusClass, so a failed request and a 404 land in different series.
void ServiceMetrics::HttpRequest(int status, double seconds) {
    httpRequests_->Add({{"status", StatusClass(status)}}).Increment();
    httpSeconds_->Observe(seconds);
}

// The registry's families are collected first. Then families computed at this scrape are appended:
// the line census, queue depths, the threshold, pool waits and /proc facts. All are serialized
// together in Prometheus text.
std::string ServiceMetrics::Text(const Snapshot& snapshot) const {
    using prometheus::MetricType;
    std::vector<prometheus::MetricFamily> families = registry_->Collect();

    auto lines = Family("windrelle_lines", "Lines by kind and call state", MetricType::Gauge);
    for (int k = 0; k < kLineKinds; ++k) {
        // Every state of a kind the system has, none of a kind it has not.
        int total = 0;
        for (int n : snapshot.census.lines[k]) total += n;
        // A kind with no lines at all is skipped. A kind that is present gets all six states,
        // zeros included, so a state's series stays present when its count drops to zero.
        if (total == 0) continue;
        for (int s = 0; s < 6; ++s) {
            AddValue(lines, snapshot.census.lines[k][s],
                     {{"kind", std::string(kLineKindNames[k])},
                      {"state", std::string(kLineStateNames[s])}});
        }
    }
    families.push_back(std::move(lines));

    auto depth = Family("windrelle_queue_depth", "Messages waiting in a queue now, by queue",
                        MetricType::Gauge);
    for (const auto& [name, count] : snapshot.queueDepth) AddValue(depth, count, {{"queue", name}});
    families.push_back(std::move(depth));

    auto threshold = Family("windrelle_queue_service_level_threshold_seconds",
                            "The wait within which a queued caller counts as served in time",
                            MetricType::Gauge);
    AddValue(threshold, serviceLevelSeconds_);
    families.push_back(std::move(threshold));

    // A negative poolWaiting leaves the family out, so no pool figure is shown.
    if (snapshot.poolWaiting >= 0) {
        auto pool = Family("windrelle_db_pool_waiting",
                           "Statements waiting for a pooled database connection now",
                           MetricType::Gauge);
        AddValue(pool, snapshot.poolWaiting);
        families.push_back(std::move(pool));
    }

    // /proc is read on each scrape, so these figures describe the process at the time of the
    // request.
    const ProcessFacts facts = ReadProcessFacts();
    auto cpu = Family("process_cpu_seconds_total", "User and system CPU time of the process",
                      MetricType::Counter);
    AddValue(cpu, facts.cpuSeconds);
    families.push_back(std::move(cpu));
    auto rss = Family("process_resident_memory_bytes", "Resident memory of the process",
                      MetricType::Gauge);
    AddValue(rss, facts.residentBytes);
    families.push_back(std::move(rss));
    auto vsz = Family("process_virtual_memory_bytes", "Virtual memory of the process",
                      MetricType::Gauge);
    AddValue(vsz, facts.virtualBytes);
    families.push_back(std::move(vsz));
    auto fds = Family("process_open_fds", "Open file descriptors of the process", MetricType::Gauge);
    AddValue(fds, facts.openFds);
    families.push_back(std::move(fds));
    auto threads = Family("windrelle_process_threads", "Threads of the process", MetricType::Gauge);
    AddValue(threads, facts.threads);
    families.push_back(std::move(threads));
    auto start = Family("process_start_time_seconds",
                        "When the service's figures started, seconds since the epoch",
                        MetricType::Gauge);
    AddValue(start, static_cast<double>(startMs_) / 1000.0);
    families.push_back(std::move(start));
    auto uptime = Family("windrelle_uptime_seconds", "Seconds since the service's figures started",
                         MetricType::Gauge);
    // Uptime is the wall time now less startMs_: started at 1000 ms and scraped at 61500 ms, it
    // gives 60.5.
    AddValue(uptime, static_cast<double>(WallMs() - startMs_) / 1000.0);
    families.push_back(std::move(uptime));

    return prometheus::TextSerializer().Serialize(families);
}

// Built on the first call. C++ runs a function-local static's initializer once, even when threads
// reach it together. 20 is passed to RunKeyInt as the fallback for SERVICE_LEVEL_SECONDS.
ServiceMetrics& ProcessMetrics() {
    static ServiceMetrics* metrics =
        new ServiceMetrics(base::RunKeyInt("SERVICE_LEVEL_SECONDS", 20));  // never freed: updated to the end
    return *metrics;
}

}  // namespace monitor::observe
