// The journal of ended calls (call_journal.h): daily JSON Lines files and the record table.
#include "monitor/observe/call_journal.h"

#include <time.h>

#include <cstdio>
#include <filesystem>

#include "db/data_set.h"
#include "db/data_set_factory.h"
#include "engine/operator_alert.h"
#include "monitor/observe/service_metrics.h"

namespace monitor::observe {

namespace {

// 256 << 10 is 262144 bytes: the stack size asked for the one writer thread that does all file and
// database work.
constexpr size_t kWriterStackBytes = 256u << 10;

}  // namespace

// Builds the literal one byte at a time. A quote (and a backslash when backslashEscapes is set) is
// pushed twice, and bytes below 0x20 are skipped. For example, O'Neil<TAB> becomes 'O''Neil'.
// Bytes of 0x80 and up pass through unchanged, so multibyte UTF-8 survives.
std::string SqlLiteral(std::string_view text, bool backslashEscapes) {
    std::string out = "'";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) continue;
        if (c == '\'' || (backslashEscapes && c == '\\')) out.push_back(c);
        out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

CallJournal::CallJournal(CallJournalOptions options) : options_(std::move(options)) {}

CallJournal::~CallJournal() {
    Stop();
}

// ms is cut to whole seconds, and the calendar day is taken in local time. A call ending just
// after local midnight goes to the new day's file, for example CallRecords_YYYYMMDD.jsonl.
std::string CallJournal::DailyName(const std::string& kind, int64_t ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm t {};
    localtime_r(&seconds, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%s_%04d%02d%02d.jsonl", kind.c_str(), t.tm_year + 1900,
                  t.tm_mon + 1, t.tm_mday);
    return text;
}

// The check and the reset of stop_ under the lock let Start run again after Stop has joined the
// writer. A Start while a writer is still joinable does nothing.
void CallJournal::Start() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (writer_.Joinable()) return;
        stop_ = false;
    }
    writer_.Start([this] { WriterLoop(); }, kWriterStackBytes);
}

// Returns at once in both cases. Counting, metrics and the alert happen outside the lock, so a
// slow alert handler never blocks other posters or the writer.
bool CallJournal::Post(const CallRecord& record, const CallTrace& trace) {
    bool alert = false;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // dropping_ makes the alert fire only on the first drop of a run. Any call that is queued
        // afterwards clears it, so the next full queue alerts again.
        if (queue_.size() >= options_.queueLimit) {
            ++dropped_;
            alert = !dropping_;
            dropping_ = true;
        } else {
            dropping_ = false;
            // With traces off, an empty trace is stored; Write then skips it because its callId is
            // empty.
            queue_.push_back(Item{record, options_.traces ? trace : CallTrace()});
            queued = true;
        }
    }
    if (queued) {
        wake_.notify_one();
        return true;
    }
    if (options_.metrics) options_.metrics->RecordDropped();
    if (alert) {
        const std::string text =
            "call records are being dropped: the writer is behind by " +
            std::to_string(options_.queueLimit) + " calls (database or disk too slow)";
        if (options_.alert) {
            options_.alert(text);
        } else {
            engine::RaiseOperatorAlert({"Call records", text, ""});
        }
    }
    return false;
}

// Setting stop_ does not end the writer at once. WriterLoop keeps popping until the queue is
// empty, so Join returns only after every queued call is written. The data set is released after
// the join because it belongs to the writer thread.
void CallJournal::Stop() {
    {
        std::lock_guard<std::mutex> lock(mu_);
        stop_ = true;
    }
    wake_.notify_all();
    writer_.Join();
    dataSet_.reset();
}

uint64_t CallJournal::Dropped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
}

// The lock is held only while waiting and popping. Write runs unlocked so Post can keep queueing
// during slow disk or database work.
void CallJournal::WriterLoop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, everything written
        Item item = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        Write(item);
        lock.lock();
    }
}

void CallJournal::Write(const Item& item) {
    // The call's day comes from its end time, or from its start time when no end is set.
    const int64_t ms = item.record.endMs > 0 ? item.record.endMs : item.record.startMs;
    if (options_.records) {
        Append("CallRecords", ms, RecordJson(item.record));
        if (options_.metrics) options_.metrics->RecordWritten();
        // Database inserts follow the records switch: with records off, nothing reaches the table
        // even when a database is named.
        if (options_.dbKind >= 0) InsertRecord(item.record);
    }
    if (options_.traces && !item.trace.callId.empty()) {
        Append("CallTraces", ms, TraceJson(item.trace));
        if (options_.metrics) options_.metrics->TraceWritten();
    }
}

// The file is opened in append mode and closed for each line, so a new day's name takes effect on
// the next call. A file that cannot be opened loses that line silently.
void CallJournal::Append(const std::string& kind, int64_t ms, const std::string& line) {
    if (options_.directory.empty()) return;
    const std::string path =
        (std::filesystem::path(options_.directory) / DailyName(kind, ms)).string();
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fputc('\n', file);
    std::fclose(file);
}

// The record table's columns, in the order of RecordValues.
constexpr const char* kTableColumns =
    "call_id VARCHAR(40), line INTEGER, line_kind VARCHAR(20), line_name VARCHAR(80), "
    "script VARCHAR(255), direction VARCHAR(4), caller VARCHAR(64), called VARCHAR(64), "
    "start_time VARCHAR(30), answer_time VARCHAR(30), end_time VARCHAR(30), "
    "talk_seconds INTEGER, end_cause VARCHAR(20), hung_up_by VARCHAR(10), "
    "last_keys VARCHAR(64), fields TEXT";

// The data set is created on first use and again after any failed insert. tableReady_ is reset
// with each new one, so CREATE TABLE IF NOT EXISTS runs once per connection.
void CallJournal::InsertRecord(const CallRecord& r) {
    if (dataSet_ == nullptr) {
        dataSet_ = db::MakeDataSet(options_.dbKind, options_.dbA1, options_.dbA2, options_.dbA3,
                                   options_.dbA4);
        tableReady_ = false;
    }
    if (dataSet_ == nullptr) {
        if (options_.metrics) options_.metrics->RecordDbFailed();
        return;
    }
    if (!tableReady_) {
        dataSet_->Exec("CREATE TABLE IF NOT EXISTS " + options_.dbTable + " (" + kTableColumns + ")");
        tableReady_ = true;
    }
    // MySQL and MariaDB (kind 5) read backslashes in literals as escapes.
    const bool escapes = options_.dbKind == 5;
    auto SqlLiteral = [escapes](std::string_view text) { return observe::SqlLiteral(text, escapes); };
    std::string fields = RecordJson(r);
    const size_t at = fields.find("\"fields\":");
    // This keeps the text after the "fields": key, minus the JSON's last character. That yields
    // the fields object when fields is the record's last member, for example {"a":"b"} from
    // ...,"fields":{"a":"b"}}. Without the key, the column gets {}.
    fields = at == std::string::npos ? "{}" : fields.substr(at + 9, fields.size() - at - 10);
    const std::string sql =
        "INSERT INTO " + options_.dbTable + " VALUES (" + SqlLiteral(r.callId) + ", " +
        std::to_string(r.line) + ", " + SqlLiteral(r.lineKind) + ", " + SqlLiteral(r.lineName) +
        ", " + SqlLiteral(r.script) + ", " + SqlLiteral(r.direction) + ", " +
        SqlLiteral(r.caller) + ", " + SqlLiteral(r.called) + ", " + SqlLiteral(IsoTime(r.startMs)) +
        ", " + SqlLiteral(IsoTime(r.answerMs)) + ", " + SqlLiteral(IsoTime(r.endMs)) + ", " +
        std::to_string(r.TalkSeconds()) + ", " + SqlLiteral(r.endCause) + ", " +
        SqlLiteral(r.hungUpBy) + ", " + SqlLiteral(r.lastKeys) + ", " + SqlLiteral(fields) + ")";
    if (dataSet_->Exec(sql) < 0) {
        if (options_.metrics) options_.metrics->RecordDbFailed();
        // A connection that failed is made again for the next record.
        dataSet_.reset();
    }
}

}  // namespace monitor::observe
