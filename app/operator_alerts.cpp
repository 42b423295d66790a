// The operator alert list and its stderr and run log lines (the stderr line in
// UTF-8: terminals and service journals read UTF-8).
#include "app/operator_alerts.h"

#include "app/write_log.h"
#include "monitor/observe/service_metrics.h"
#include "platform/clock.h"
#include "platform/code_page.h"

namespace app {

// A capacity of 0 is raised to 1, so the list always keeps at least the newest alert.
OperatorAlertList::OperatorAlertList(size_t capacity, FILE* errStream)
    : capacity_(capacity > 0 ? capacity : 1), err_(errStream) {}

uint64_t OperatorAlertList::Post(std::string_view title, std::string_view text) {
    OperatorAlert alert;
    alert.time = platform::TimeNow();
    alert.title.assign(title);
    alert.text.assign(text);
    std::string logLine = alert.title + ": " + alert.text;
    uint64_t id;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Ids are taken under the lock, so list order matches id order; the stderr and log lines,
        // written after it, may come out in a different order between threads.
        id = alert.id = nextId_++;
        // When full, the oldest entry goes and is counted: with capacity 200 the 201st post
        // removes id 1.
        if (alerts_.size() >= capacity_) {
            alerts_.pop_front();
            ++dropped_;
        }
        alerts_.push_back(std::move(alert));
    }
    if (err_ != nullptr) {
        std::string line = "windrelle: " + platform::GbkToUtf8(logLine) + "\n";
        std::fwrite(line.data(), 1, line.size(), err_);
        std::fflush(err_);
    }
    WriteRunLog(logLine.c_str());
    return id;
}

std::vector<OperatorAlert> OperatorAlertList::Since(uint64_t afterId) const {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<OperatorAlert> out;
    for (const OperatorAlert& a : alerts_) {
        if (a.id > afterId) out.push_back(a);
    }
    return out;
}

uint64_t OperatorAlertList::Dropped() const {
    std::lock_guard<std::mutex> lock(mu_);
    return dropped_;
}

void OperatorAlertList::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    // The ids and the dropped count are not reset, so a reader that asks Since(lastSeenId) keeps
    // working after a clear.
    alerts_.clear();
}

OperatorAlertList& OperatorAlerts() {
    // Never destroyed: threads may still post while the process ends.
    static OperatorAlertList* list = new OperatorAlertList();
    return *list;
}

uint64_t PostOperatorAlert(std::string_view title, std::string_view text) {
    // The process metrics count the alert before it is posted.
    monitor::observe::ProcessMetrics().Alert();
    return OperatorAlerts().Post(title, text);
}

}  // namespace app
