// The call figures, records and traces service (call_insight.h).
#include "monitor/observe/call_insight.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <sstream>
#include <vector>

#include "base/run_cfg.h"
#include "coord/acd_list.h"
#include "db/db_pool.h"
#include "engine/call_events.h"
#include "monitor/observe/call_journal.h"
#include "monitor/observe/call_observer.h"
#include "monitor/observe/observe_routes.h"
#include "monitor/observe/service_metrics.h"
#include "telephony/kv_call.h"
#include "telephony/tel_drive.h"

namespace monitor::observe {

namespace {

// The observer's onCallEnded holds a raw pointer to the journal, so the journal must outlive the
// observer; StopCallInsight resets the observer first.
struct Service {
    std::unique_ptr<CallJournal> journal;
    std::unique_ptr<CallObserver> observer;
};

Service& TheService() {
    static Service service;
    return service;
}

// Readers such as SetCallField find the observer through this pointer without touching Service;
// Stop clears it before the observer is destroyed.
std::atomic<CallObserver*> activeObserver{nullptr};

// A zero or negative setting falls back to the default, so CALL_KEEP=0 gives 200.
size_t PositiveKey(const char* key, int fallback) {
    const int value = base::RunKeyInt(key, fallback);
    return static_cast<size_t>(value > 0 ? value : fallback);
}

// "kind,a1,a2,a3,a4" into the journal's database fields.
void ReadRecordDb(CallJournalOptions& options) {
    const std::string text = base::RunKeyText("CALL_RECORD_DB", "");
    // When CALL_RECORD_DB is unset, the database fields of options keep their defaults.
    if (text.empty()) return;
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
    // Missing parts are padded with empty strings and any past the fifth are dropped, so "1,a"
    // leaves dbA2 to dbA4 empty.
    parts.resize(5);
    // The kind must begin with a digit; std::stoi then reads its leading digits, so "2x" gives
    // kind 2.
    if (parts[0].empty() || !std::isdigit(static_cast<unsigned char>(parts[0][0]))) return;
    options.dbKind = std::stoi(parts[0]);
    options.dbA1 = parts[1];
    options.dbA2 = parts[2];
    options.dbA3 = parts[3];
    options.dbA4 = parts[4];
    std::string table = base::RunKeyText("CALL_RECORD_TABLE", "call_records");
    // A table name is an identifier, never SQL.
    for (char c : table) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') table.clear();
    }
    // If any character was not a letter, digit or underscore, the name is empty here and dbTable
    // keeps its default.
    if (!table.empty()) options.dbTable = table;
}

// The line's call state in the census's terms.
int CensusState(int state) {
    // Census columns 1-5; released and disconnect-handled calls share 4, and any state not listed
    // is counted in column 0.
    switch (state) {
        case engine::kCallRinging: return 1;
        case engine::kCallDialling: return 2;
        case engine::kCallConnected: return 3;
        case engine::kCallReleased:
        case engine::kCallDisconnHandled: return 4;
        case engine::kCallDialFailed:
        case engine::kCallDialFailedToState: return 5;
        default: return 0;
    }
}

}  // namespace

void StartCallInsight(int lineCount) {
    Service& s = TheService();
    if (s.observer != nullptr) return;
    // The routes are added before the CALL_OBSERVE check, so they are registered even when
    // observation is off.
    AddObserveRoutes();
    if (base::RunKeyInt("CALL_OBSERVE", 1) == 0) return;
    ServiceMetrics& metrics = ProcessMetrics();
    CallJournalOptions journal;
    journal.directory = base::RunKeyText("CALL_RECORD_DIR", ".");
    journal.records = base::RunKeyInt("CALL_RECORDS", 1) != 0;
    journal.traces = base::RunKeyInt("CALL_TRACES", 1) != 0;
    journal.queueLimit = PositiveKey("CALL_RECORD_QUEUE", 1000);
    journal.metrics = &metrics;
    ReadRecordDb(journal);
    s.journal = std::make_unique<CallJournal>(std::move(journal));
    // The journal is started before any observer exists that could post into it.
    s.journal->Start();

    CallObserverOptions options;
    options.lineCount = lineCount;
    options.maxTraceEvents = PositiveKey("CALL_TRACE_EVENTS", 500);
    options.keepCalls = PositiveKey("CALL_KEEP", 200);
    options.metrics = &metrics;
    CallJournal* sink = s.journal.get();
    options.onCallEnded = [sink](const CallRecord& record, const CallTrace& trace) {
        sink->Post(record, trace);
    };
    s.observer = std::make_unique<CallObserver>(std::move(options));
    // The observer becomes visible to ActiveCallObserver before it starts receiving call events.
    activeObserver.store(s.observer.get());
    engine::SetCallEventSink(s.observer.get());
}

void StopCallInsight() {
    Service& s = TheService();
    if (s.observer == nullptr) return;
    // Detaching the sink first stops new events from arriving before the remaining calls are ended
    // and the journal is stopped.
    engine::SetCallEventSink(nullptr);
    s.observer->EndAll();
    activeObserver.store(nullptr);
    s.journal->Stop();
    s.observer.reset();
    s.journal.reset();
}

CallObserver* ActiveCallObserver() {
    return activeObserver.load();
}

std::string MetricsText() {
    ServiceMetrics& metrics = ProcessMetrics();
    ServiceMetrics::Snapshot snapshot;
    if (telephony::TagTelDrive* drive = telephony::GetTelDrive()) {
        for (int line = 0; line < drive->LineCount(); ++line) {
            uint8_t kind = 0;
            const telephony::TagKvCall* call = drive->GetCall(line, kind);
            if (call == nullptr) continue;
            // A lineType at or above the last kind is counted in the last row of the census.
            const int k = call->lineType < kLineKinds - 1 ? call->lineType : kLineKinds - 1;
            ++snapshot.census.lines[k][CensusState(call->State())];
        }
    }
    for (const std::string& queue : metrics.QueueNames()) {
        // Queues named with a "msg:" prefix, and the one named "other", get no depth entry.
        if (queue.rfind("msg:", 0) == 0 || queue == "other") continue;
        snapshot.queueDepth[queue] = coord::TagAcdList::Process().Num(queue);
    }
    // Waiting counts are summed only when a connection pool is configured; otherwise poolWaiting
    // keeps the snapshot's default.
    if (base::RunKeyInt("DB_MAX_CONN", 0) >= 1) {
        db::TagDbConnectionsCtrl& pool = db::TagDbConnectionsCtrl::Process();
        int waiting = 0;
        for (int i = 0; i < pool.ConnectionCount(); ++i) {
            if (db::TagDbConnection* c = pool.Connection(i)) waiting += c->WaitingCount();
        }
        snapshot.poolWaiting = waiting;
    }
    return metrics.Text(snapshot);
}

}  // namespace monitor::observe
