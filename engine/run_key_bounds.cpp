// Run key bounds: the clamp, the refusal and the once-only report.
#include "engine/run_key_bounds.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "base/run_cfg.h"
#include "engine/operator_alert.h"

namespace engine {
namespace {

// One log line and one alert per distinct text for the life of the process.
void ReportOnce(const char* text) {
    static std::mutex mu;
    static std::set<std::string> reported;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!reported.insert(text).second) return;
    }
    base::WriteRunLog(text);
    RaiseOperatorAlert({base::kCfgErrorTitle, text, ""});
}

}  // namespace

int ClampRunKey(const char* key, int value, int low, int high) {
    const int bounded = std::clamp(value, low, high);
    if (bounded == value) return value;
    char text[160];
    std::snprintf(text, sizeof text, "%s = %d is out of range; %d is used", key, value, bounded);
    ReportOnce(text);
    return bounded;
}

bool AcceptRunKey(const char* key, int value, int low, int high) {
    if (value >= low && value <= high) return true;
    char text[160];
    std::snprintf(text, sizeof text, "%s = %d is out of range (%d..%d); the value is ignored",
                  key, value, low, high);
    ReportOnce(text);
    return false;
}

}  // namespace engine
