// The process-wide closing flag, a single atomic word (relaxed order: readers only skip
// work while it is set).
#include "base/closing_flag.h"

#include <atomic>

namespace base {

namespace {

std::atomic<bool> isCloseing{true};

}  // namespace

bool IsCloseing() {
    return isCloseing.load(std::memory_order_relaxed);
}

void SetCloseing(bool on) {
    isCloseing.store(on, std::memory_order_relaxed);
}

}  // namespace base
