// Where ended calls are filed: each call's record and trace are appended as one JSON line
// to the daily files "CallRecords_YYYYMMDD.jsonl" and "CallTraces_YYYYMMDD.jsonl" of a
// directory, and, when a database is named, each record is also inserted into a table of
// it (created when missing) through the Db layer's data sets.
//
// Writing never holds a line: Post() puts the call into a bounded queue and returns; one
// writer thread empties it. When the queue is full (a database that stopped answering, a
// full disk), the call is dropped, counted, and an operator alert says so once per run of
// drops.
//
// Threads. Post() from any thread; the writer thread owns the files and the data set.
// Stop() (and the destructor) writes what is queued and joins the writer.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "monitor/observe/call_trace.h"
#include "platform/thread.h"

namespace db {
class TagDataSet;
}

namespace monitor::observe {

class ServiceMetrics;

struct CallJournalOptions {
    std::string directory = ".";  // where the daily files go; empty: no files
    bool records = true;
    bool traces = true;
    size_t queueLimit = 1000;      // calls waiting to be written at most
    // The database of the record table: kind as DbOpen( takes it and its four texts;
    // kind < 0: none.
    int dbKind = -1;
    std::string dbA1, dbA2, dbA3, dbA4;
    std::string dbTable = "call_records";
    ServiceMetrics* metrics = nullptr;
    // Raised once when calls start to be dropped (default: an operator alert).
    std::function<void(const std::string& text)> alert;
};

class CallJournal {
  public:
    explicit CallJournal(CallJournalOptions options);
    ~CallJournal();
    CallJournal(const CallJournal&) = delete;
    CallJournal& operator=(const CallJournal&) = delete;

    void Start();
    // Queues a call; false when it was dropped.
    bool Post(const CallRecord& record, const CallTrace& trace);
    void Stop();

    uint64_t Dropped() const;
    // The daily file name of a kind ("CallRecords" or "CallTraces") for a wall time.
    static std::string DailyName(const std::string& kind, int64_t ms);

  private:
    struct Item {
        CallRecord record;
        CallTrace trace;
    };
    void WriterLoop();
    void Write(const Item& item);
    void Append(const std::string& kind, int64_t ms, const std::string& line);
    void InsertRecord(const CallRecord& record);

    const CallJournalOptions options_;
    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    bool stop_ = false;
    bool dropping_ = false;  // since the last alert, the queue has not had room again
    uint64_t dropped_ = 0;
    platform::Thread writer_;
    std::unique_ptr<db::TagDataSet> dataSet_;  // the writer thread's
    bool tableReady_ = false;
};

// The SQL text literal of a UTF-8 text: quoted, quotes doubled, control characters dropped;
// backslashes doubled too where the server reads them as escapes (MySQL, MariaDB).
std::string SqlLiteral(std::string_view text, bool backslashEscapes = false);

}  // namespace monitor::observe
