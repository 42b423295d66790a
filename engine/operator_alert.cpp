// Operator alerts: the sink and the default presentation.
#include "engine/operator_alert.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "base/log.h"
#include "platform/terminal_text.h"

namespace engine {

namespace {

// Function-local statics are built on first use, so the mutex and the sink exist even when an
// alert is raised while other static objects are still being initialized.
std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

OperatorAlertSink& Sink() {
    static OperatorAlertSink sink;
    return sink;
}

}  // namespace

void WriteAlertToConsoleAndLog(const OperatorAlert& alert) {
    std::string line = alert.title + ": " + alert.text;
    // The box text separates its parts with a carriage return.
    for (char& c : line) {
        if (c == '\r') c = ' ';
    }
    if (!alert.file.empty()) line += " (see " + alert.file + ")";
    platform::WriteToStream(stderr, line + "\n");
    base::WriteRunLog(line.c_str());
}

// The sink is copied under the lock and called after the lock is released, so a sink that raises
// another alert or installs a new sink does not block on this non-recursive mutex.
void RaiseOperatorAlert(const OperatorAlert& alert) {
    OperatorAlertSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = Sink();
    }
    if (sink) {
        sink(alert);
    } else {
        WriteAlertToConsoleAndLog(alert);
    }
}

OperatorAlertSink SetOperatorAlertSink(OperatorAlertSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    // The new sink is stored and the old one returned under one lock; an empty function makes
    // later alerts fall back to the default presentation.
    return std::exchange(Sink(), std::move(sink));
}

}  // namespace engine
