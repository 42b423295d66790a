// The file log sink and the owner of the run logger `_logFp`. Writers share a reader lock on the logger pointer; creating
// and deleting the logger takes it exclusively. The lock prefers the
// exclusive side, so a steady stream of log lines cannot hold off the delete
// of the exit sequence.
#include "app/write_log.h"

#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "app/run_log.h"
#include "engine/write_failures.h"
#include "platform/code_page.h"
#include "platform/thread_id.h"

namespace app {
namespace {

// Reader-writer lock on which a waiting writer blocks new readers. No reader
// takes it twice on one thread (that could deadlock behind a waiting writer).
class WriterFirstLock {
  public:
    WriterFirstLock() {
        pthread_rwlockattr_t attr;
        pthread_rwlockattr_init(&attr);
        pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
        pthread_rwlock_init(&lock_, &attr);
        pthread_rwlockattr_destroy(&attr);
    }
    WriterFirstLock(const WriterFirstLock&) = delete;
    WriterFirstLock& operator=(const WriterFirstLock&) = delete;

    void lock() { pthread_rwlock_wrlock(&lock_); }
    void unlock() { pthread_rwlock_unlock(&lock_); }
    void lock_shared() { pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() { pthread_rwlock_unlock(&lock_); }

  private:
    pthread_rwlock_t lock_;
};

struct LoggerState {
    WriterFirstLock lock;
    TagWriteLog* _logFp = nullptr;  // guarded by lock
    std::atomic<bool> utf8Files{false};
};

// Never destroyed, so threads that log during process exit find it intact.
LoggerState& State() {
    static LoggerState* state = new LoggerState;
    return *state;
}

// A run log that stops or starts writing again, told outside the logger's
// lock: the alert writes to the run log itself.
void Report(const std::optional<TagWriteLog::WriteReport>& report) {
    if (report) engine::NoteFileWrite(report->file, report->error);
}

class FileLogSink final : public base::LogSink {
  public:
    void WriteRun(const char* text) override {
        std::optional<TagWriteLog::WriteReport> report;
        {
            LoggerState& s = State();
            std::shared_lock<WriterFirstLock> lock(s.lock);
            if (s._logFp == nullptr) return;
            s._logFp->Write(text);
            report = s._logFp->TakeWriteReport();
        }
        Report(report);
    }
    void WriteRaw(const char* text) override {
        FILE* f = std::fopen("RawLog.txt", "a");
        if (f == nullptr) return;
        char stamp[64];
        FormatLogStamp(stamp, sizeof stamp, platform::LocalTimeNow(), platform::CurrentThreadId());
        std::fputs(stamp, f);
        if (State().utf8Files.load(std::memory_order_relaxed)) {
            std::fputs(platform::GbkToUtf8(text).c_str(), f);
        } else {
            std::fputs(text, f);
        }
        std::fputs("]\n", f);
        std::fclose(f);
    }
};

const bool kSinkInstalled = [] {
    static FileLogSink* sink = new FileLogSink;  // never destroyed, like the state
    base::SetLogSink(sink);
    return true;
}();

}  // namespace

void CreateLogFp(const std::string& name, uint32_t sizeLimit, bool immediate, bool fixedName,
                 platform::LocalTimeSource clock) {
    LoggerState& s = State();
    std::unique_lock<WriterFirstLock> lock(s.lock);
    delete s._logFp;
    s._logFp = nullptr;
    s._logFp = new TagWriteLog(name, sizeLimit, immediate, fixedName, std::move(clock));
}

void CreateLogFpOnStream(std::FILE* stream, bool utf8) {
    LoggerState& s = State();
    std::unique_lock<WriterFirstLock> lock(s.lock);
    delete s._logFp;
    s._logFp = nullptr;
    s._logFp = new TagWriteLog(stream, utf8);
}

void SetLogFilesUtf8(bool on) {
    LoggerState& s = State();
    s.utf8Files.store(on, std::memory_order_relaxed);
    std::shared_lock<WriterFirstLock> lock(s.lock);
    if (s._logFp != nullptr) s._logFp->SetUtf8(on);
}

void SetLogRetention(int files, int64_t bytes) {
    LoggerState& s = State();
    std::shared_lock<WriterFirstLock> lock(s.lock);
    if (s._logFp != nullptr) s._logFp->SetRetention(files, bytes);
}

void DeleteLogFp() {
    LoggerState& s = State();
    std::unique_lock<WriterFirstLock> lock(s.lock);
    delete s._logFp;
    s._logFp = nullptr;
}

bool HasLogFp() {
    LoggerState& s = State();
    std::shared_lock<WriterFirstLock> lock(s.lock);
    return s._logFp != nullptr;
}

int FlushLogFp() {
    std::optional<TagWriteLog::WriteReport> report;
    int written;
    {
        LoggerState& s = State();
        std::shared_lock<WriterFirstLock> lock(s.lock);
        if (s._logFp == nullptr) return -1;
        written = s._logFp->Flush();
        report = s._logFp->TakeWriteReport();
    }
    Report(report);
    return written;
}

std::string LogFpFileName() {
    LoggerState& s = State();
    std::shared_lock<WriterFirstLock> lock(s.lock);
    return s._logFp != nullptr ? s._logFp->CurrentFileName() : std::string();
}

}  // namespace app
