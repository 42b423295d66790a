// The logging level and the installed sink: two atomics, so that a log call costs no lock
// here; the sink does its own locking.
#include "base/log.h"

#include <atomic>

namespace base {
namespace {

std::atomic<int> level{0};
std::atomic<LogSink*> sink{nullptr};

}  // namespace

void SetLogLevel(int value) {
    level.store(value, std::memory_order_relaxed);
}

int LogLevel() {
    return level.load(std::memory_order_relaxed);
}

LogSink* SetLogSink(LogSink* next) {
    return sink.exchange(next, std::memory_order_acq_rel);
}

void WriteRunLog(const char* text) {
    if (text == nullptr) text = "";
    if (LogSink* s = sink.load(std::memory_order_acquire)) s->WriteRun(text);
    if (LogLevel() > 2) WriteRawLog(text);
}

void WriteRunLogDetail(const char* text) {
    if (LogLevel() != 0) WriteRunLog(text);
}

void WriteRawLog(const char* text) {
    if (LogLevel() < 2) return;
    if (text == nullptr) text = "";
    if (LogSink* s = sink.load(std::memory_order_acquire)) s->WriteRaw(text);
}

}  // namespace base
