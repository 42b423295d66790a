// Signals turned into the quit event and the reload hook.
#include "app/shell_signals.h"

#include <csignal>

#include "app/write_log.h"

namespace app {

ShellSignals::ShellSignals(platform::NamedEvent* quitEvent, std::function<void()> onReload)
    : pipe_({SIGTERM, SIGINT, SIGHUP}), quitEvent_(quitEvent), onReload_(std::move(onReload)) {}

SignalRequests ShellSignals::Poll() {
    SignalRequests requests;
    // TakePending drains what was caught since the last call, so repeated signals of one kind
    // collapse into one flag.
    for (int sig : pipe_.TakePending()) {
        switch (sig) {
            case SIGTERM:
                WriteRawLog("Signal SIGTERM: quit.");
                requests.quit = true;
                break;
            case SIGINT:
                WriteRawLog("Signal SIGINT: quit.");
                requests.quit = true;
                break;
            case SIGHUP:
                WriteRawLog("Signal SIGHUP: reload.");
                requests.reload = true;
                break;
            default:
                break;
        }
    }
    // A quit signal sets the quit event rather than starting the exit, so it follows the same path
    // as a quit asked by another program; with a null event it shows only in the result.
    if (requests.quit && quitEvent_ != nullptr) quitEvent_->Set();
    if (requests.reload && onReload_) onReload_();
    return requests;
}

}  // namespace app
