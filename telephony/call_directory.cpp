// The process-wide call directory: an atomic pointer, since every line's thread reads it.
#include "telephony/call_directory.h"

#include <atomic>

namespace telephony {

namespace {

std::atomic<CallDirectory*> directory{nullptr};

}  // namespace

CallDirectory* GetCallDirectory() {
    return directory.load(std::memory_order_acquire);
}

void SetCallDirectory(CallDirectory* d) {
    directory.store(d, std::memory_order_release);
}

}  // namespace telephony
