// The listener of the lines' call events (engine/call_events.h): it keeps, per line, the
// call in progress with its record and trace, counts everything in the service figures,
// and hands each ended call to the journal (call_journal.h) and to a ring of the last
// calls for the console. A call starts when a line's channel rings, dials or connects
// without a call in progress, is answered when it connects, and ends when the channel is
// released, fails to dial or goes idle.
//
// Threads. Events come on the lines' run threads (and, for a hang-up by the console, on
// a web worker), so each line's call sits under that line's own lock; the ring of ended
// calls has a lock of its own. The console's queries take those locks briefly and copy.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/call_events.h"
#include "monitor/observe/call_trace.h"

namespace monitor::observe {

class ServiceMetrics;

struct CallObserverOptions {
    int lineCount = 0;
    size_t maxTraceEvents = 500;  // per call; later events are counted as dropped
    size_t keepCalls = 200;       // ended calls kept in memory
    ServiceMetrics* metrics = nullptr;  // null: none counted
    // Gets every ended call (on the line's thread; must not block).
    std::function<void(const CallRecord&, const CallTrace&)> onCallEnded;
};

// One call as the console shows it.
struct CallView {
    CallRecord record;
    CallTrace trace;
};

class CallObserver final : public engine::CallEventSink {
  public:
    explicit CallObserver(CallObserverOptions options);
    ~CallObserver();
    CallObserver(const CallObserver&) = delete;
    CallObserver& operator=(const CallObserver&) = delete;

    void OnCallState(engine::LineChannel& channel, int from, int to) override;
    int WatchCode(std::string_view builtinName) override;
    void OnBuiltinStart(engine::TagTelBasic& instance, int watch) override;
    void OnBuiltinRun(engine::TagTelBasic& instance, const engine::BuiltinRun& run) override;
    void OnScriptError(engine::TagTelBasic& instance, int sourceLine) override;

    // SetCallField(: sets (or replaces) a user field of line's call in progress. false when
    // the line has no call.
    bool SetField(int line, std::string name, std::string value);
    // Ends every call in progress as ended by the system (at shutdown).
    void EndAll();

    // The calls in progress and the ended ones kept, newest first, at most limit.
    std::vector<CallRecord> RecentCalls(size_t limit) const;
    // A call by its id (in progress or kept).
    std::optional<CallView> FindCall(const std::string& callId) const;
    // line's call in progress, else its last ended call kept.
    std::optional<CallView> LineCall(int line) const;

    static constexpr size_t kMaxFields = 32;
    static constexpr size_t kMaxFieldBytes = 512;

  private:
    struct Line;
    Line* LineOf(int line) const;
    void StartCall(Line& l, engine::LineChannel& channel, int to, int64_t now);
    void EndCall(Line& l, int to, int64_t now);
    void FinishCall(Line& l);
    void Add(Line& l, TraceEvent event);
    void Keep(const CallRecord& record, const CallTrace& trace);

    const CallObserverOptions options_;
    std::vector<std::unique_ptr<Line>> lines_;
    mutable std::mutex keptMu_;
    std::deque<CallView> kept_;  // newest at the back
};

// Wall time in milliseconds since the epoch.
int64_t WallTimeMs();

}  // namespace monitor::observe
