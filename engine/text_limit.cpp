// The bound on text values and its rate-limited log line.
#include "engine/text_limit.h"

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "base/log.h"
#include "platform/clock.h"

namespace engine {
namespace {

// The minimum spacing between two reports from one thread.
constexpr uint32_t kReportIntervalMs = 1000;

std::atomic<size_t> maxTextBytes{kDefaultMaxTextBytes};

}  // namespace

size_t MaxTextBytes() {
    return maxTextBytes.load(std::memory_order_relaxed);
}

void SetMaxTextBytes(size_t bytes) {
    // 0 restores the 64 MiB default rather than a bound of zero.
    maxTextBytes.store(bytes == 0 ? kDefaultMaxTextBytes : bytes, std::memory_order_relaxed);
}

void ReportTextTooLong(const char* what, size_t bytes) {
    // Per-thread state, so each thread limits only its own reports.
    thread_local bool reported = false;
    thread_local uint32_t lastReport = 0;
    const uint32_t now = platform::TickCount();
    // The first report always goes out; unsigned subtraction keeps the interval right across a
    // tick wrap.
    if (reported && now - lastReport < kReportIntervalMs) return;
    reported = true;
    lastReport = now;
    char text[160];
    std::snprintf(text, sizeof text, "Text too long: %s would make %zu bytes; MAX_TEXT_SIZE allows %zu",
                  what, bytes, MaxTextBytes());
    base::WriteRunLog(text);
}

}  // namespace engine
