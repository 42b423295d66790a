// The operator alert list, its stderr and run log lines, and the GBK to UTF-8
// conversion of the stderr line (terminals and service journals read UTF-8).
#include "app/operator_alerts.h"

#include <iconv.h>

#include <cerrno>

#include "app/write_log.h"
#include "platform/clock.h"

namespace app {

std::string GbkToUtf8(std::string_view gbk) {
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(gbk);
    std::string out;
    // iconv does not write through its input pointer; it only wants it non-const.
    char* src = const_cast<char*>(gbk.data());
    size_t srcLeft = gbk.size();
    char buf[256];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            out.push_back('?');  // invalid or cut-off sequence: skip one byte
            ++src;
            --srcLeft;
        }
    }
    iconv_close(cd);
    return out;
}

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
        id = alert.id = nextId_++;
        if (alerts_.size() >= capacity_) {
            alerts_.pop_front();
            ++dropped_;
        }
        alerts_.push_back(std::move(alert));
    }
    if (err_ != nullptr) {
        std::string line = "windrelle: " + GbkToUtf8(logLine) + "\n";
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
    alerts_.clear();
}

OperatorAlertList& OperatorAlerts() {
    // Never destroyed: threads may still post while the process ends.
    static OperatorAlertList* list = new OperatorAlertList();
    return *list;
}

uint64_t PostOperatorAlert(std::string_view title, std::string_view text) {
    return OperatorAlerts().Post(title, text);
}

}  // namespace app
