// The set of files whose writes fail, and the alert and run log lines at its edges.
#include "engine/write_failures.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "base/log.h"
#include "engine/operator_alert.h"

namespace engine {
namespace {

struct FailingFiles {
    std::mutex lock;
    std::set<std::string, std::less<>> files;  // guarded by lock
    std::atomic<int> count{0};
};

// Never destroyed: lines may still write while the process ends.
FailingFiles& Failing() {
    static FailingFiles* failing = new FailingFiles;
    return *failing;
}

}  // namespace

void NoteFileWrite(std::string_view file, int error) {
    FailingFiles& f = Failing();
    if (error == 0 && f.count.load(std::memory_order_acquire) == 0) return;
    std::string name(file);
    {
        std::lock_guard<std::mutex> hold(f.lock);
        auto found = f.files.find(name);
        if (error == 0) {
            if (found == f.files.end()) return;
            f.files.erase(found);
        } else {
            if (found != f.files.end()) return;
            f.files.insert(name);
        }
        f.count.store(static_cast<int>(f.files.size()), std::memory_order_release);
    }
    if (error == 0) {
        base::WriteRunLog(("Write to '" + name + "' succeeds again.").c_str());
        return;
    }
    OperatorAlert alert;
    alert.title = "Write failed";
    // Short: the run log keeps 127 bytes of a line.
    alert.text = "Write to '" + name + "' failed: " + std::strerror(error);
    RaiseOperatorAlert(alert);
}

int FailingFileCount() {
    return Failing().count.load(std::memory_order_acquire);
}

}  // namespace engine
