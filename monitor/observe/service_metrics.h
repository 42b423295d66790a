// The service's figures in the Prometheus text format, kept with prometheus-cpp's core
// library. Counters and histograms are updated where things happen (the call observer,
// the record writer, the shell); the figures that are states rather than events (lines
// by kind and state, queue depths, the process's CPU, memory and threads) are read when
// the figures are asked for. Labels are of low cardinality only: line kind, call result,
// operation family, queue name (at most kMaxQueues), status class; never a call id, a line
// number or a telephone number. docs/metrics.md lists every figure.
//
// Threads. Every update may come from any thread: prometheus-cpp's metrics are atomic, and
// the label children used on the hot paths are made once, in the constructor, so an update
// takes no lock. Queues are looked up under a lock of their own. Text() may run on any
// thread while updates go on.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus {
class Counter;
class Gauge;
class Histogram;
class Registry;
template <typename T>
class Family;
}  // namespace prometheus

namespace monitor::observe {

// Line kinds, indexed by the channel's line type code; the last is every other code.
inline constexpr int kLineKinds = 10;
std::string_view LineKindName(int lineType);

// How a call ended, as counted.
enum class EndCause : int { kCompleted, kAbandoned, kUnanswered, kDialFailed, kCount };
std::string_view EndCauseName(EndCause cause);

// Families of watched operations, counted as "operations run".
#define OBSERVE_OPERATION_FAMILIES(X) \
    X(kPrompt, "prompt")              \
    X(kKeys, "keys")                  \
    X(kNumber, "number")              \
    X(kSpeech, "speech")              \
    X(kRecord, "record")              \
    X(kDb, "db")                      \
    X(kHttp, "http")                  \
    X(kMessage, "message")            \
    X(kAcd, "acd")                    \
    X(kLink, "link")                  \
    X(kTransfer, "transfer")          \
    X(kDial, "dial")                  \
    X(kHangup, "hangup")              \
    X(kFax, "fax")                    \
    X(kCallInfo, "call_info")

enum class OperationFamily : int {
#define OBSERVE_ENUM(id, text) id,
    OBSERVE_OPERATION_FAMILIES(OBSERVE_ENUM)
#undef OBSERVE_ENUM
        kCount
};
std::string_view OperationFamilyName(OperationFamily family);

// The state figures read at each scrape; the shell provides them.
struct LineCensus {
    // lines[kind][state]: state 0 idle, 1 ringing, 2 dialling, 3 connected, 4 released,
    // 5 failed (see kLineStateNames in the source).
    std::array<std::array<int, 6>, kLineKinds> lines{};
};

class ServiceMetrics {
  public:
    static constexpr size_t kMaxQueues = 64;  // more queue names count as "other"
    static constexpr double kDefaultServiceLevelSeconds = 20;

    explicit ServiceMetrics(double serviceLevelSeconds = kDefaultServiceLevelSeconds);
    ~ServiceMetrics();
    ServiceMetrics(const ServiceMetrics&) = delete;
    ServiceMetrics& operator=(const ServiceMetrics&) = delete;

    void CallStarted(int lineType, bool outgoing);
    void CallAnswered(int lineType);
    // talkSeconds < 0: the call was never answered.
    void CallEnded(int lineType, EndCause cause, double seconds, double talkSeconds);
    void KeysReceived(int lineType, int keys);
    void Operation(OperationFamily family);
    void ScriptError();
    void Alert();
    void Reload();
    // A caller's wait in a queue ended: answered (linked to an agent) or abandoned.
    void QueueWaitEnded(std::string_view queue, bool answered, double seconds);
    // A queue name becomes known (its depth is read at scrape time by depthOf).
    void QueueSeen(std::string_view queue);
    void DbStatement(std::string_view kind, bool ok, double seconds);
    void DbPoolTimeout();
    // status: the HTTP status, or 0 when no answer came.
    void HttpRequest(int status, double seconds);
    void SpeechJob(bool ok);
    void FaxJob(bool ok);
    void RecordWritten();
    void RecordDropped();
    void TraceWritten();
    void RecordDbFailed();

    // The names of the queues seen so far.
    std::vector<std::string> QueueNames();

    // Everything in the Prometheus text format. census: the lines now; depthOf: the depth of
    // a queue seen (-1 when unknown); poolWaiting: database requests waiting for a pooled
    // connection now (-1: no pool).
    struct Snapshot {
        LineCensus census;
        std::map<std::string, int> queueDepth;
        int poolWaiting = -1;
    };
    std::string Text(const Snapshot& snapshot) const;

    double ServiceLevelSeconds() const { return serviceLevelSeconds_; }

  private:
    struct Queue;
    Queue& QueueFor(std::string_view name);

    const double serviceLevelSeconds_;
    const int64_t startMs_;
    std::unique_ptr<prometheus::Registry> registry_;

    std::array<std::array<prometheus::Counter*, 2>, kLineKinds> started_{};
    std::array<prometheus::Counter*, kLineKinds> answered_{};
    std::array<std::array<prometheus::Counter*, static_cast<int>(EndCause::kCount)>, kLineKinds> ended_{};
    std::array<prometheus::Histogram*, kLineKinds> callSeconds_{};
    std::array<prometheus::Histogram*, kLineKinds> talkSeconds_{};
    std::array<prometheus::Counter*, kLineKinds> keys_{};
    std::array<prometheus::Counter*, static_cast<int>(OperationFamily::kCount)> operations_{};
    prometheus::Counter* scriptErrors_ = nullptr;
    prometheus::Counter* alerts_ = nullptr;
    prometheus::Counter* reloads_ = nullptr;
    prometheus::Counter* dbPoolTimeouts_ = nullptr;
    std::array<prometheus::Counter*, 2> speech_{};
    std::array<prometheus::Counter*, 2> fax_{};
    prometheus::Counter* recordsWritten_ = nullptr;
    prometheus::Counter* recordsDropped_ = nullptr;
    prometheus::Counter* tracesWritten_ = nullptr;
    prometheus::Counter* recordDbFailures_ = nullptr;
    prometheus::Family<prometheus::Counter>* dbStatements_ = nullptr;
    prometheus::Family<prometheus::Histogram>* dbSeconds_ = nullptr;
    prometheus::Family<prometheus::Counter>* httpRequests_ = nullptr;
    prometheus::Histogram* httpSeconds_ = nullptr;
    prometheus::Family<prometheus::Counter>* queueAnswered_ = nullptr;
    prometheus::Family<prometheus::Counter>* queueWithin_ = nullptr;
    prometheus::Family<prometheus::Counter>* queueAbandoned_ = nullptr;
    prometheus::Family<prometheus::Histogram>* queueWait_ = nullptr;

    std::mutex queueMu_;  // guards queues_
    std::map<std::string, std::unique_ptr<Queue>, std::less<>> queues_;
};

// The process's service figures (made at first use; lives until the process ends).
ServiceMetrics& ProcessMetrics();

}  // namespace monitor::observe
