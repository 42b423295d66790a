// The installed factory of external library calls.
#include "engine/external_calls.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<ExternalCallFactory> installed{nullptr};
}  // namespace

void SetExternalCallFactory(ExternalCallFactory factory) {
    installed.store(factory, std::memory_order_relaxed);
}

ExternalCallFactory GetExternalCallFactory() {
    return installed.load(std::memory_order_relaxed);
}

}  // namespace engine
