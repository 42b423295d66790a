// The installed line events: one atomic pointer, read by every line thread.
#include "telephony/line_events.h"

#include <atomic>

namespace telephony {
namespace {

std::atomic<LineEvents*> installed{nullptr};

}  // namespace

LineEvents* GetLineEvents() {
    return installed.load(std::memory_order_acquire);
}

void SetLineEvents(LineEvents* events) {
    installed.store(events, std::memory_order_release);
}

}  // namespace telephony
