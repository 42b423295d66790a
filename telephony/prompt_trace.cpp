// The process-wide listener of what lines play.
#include "telephony/prompt_trace.h"

#include <atomic>

namespace telephony {
namespace {
// Holds the installed listener, or null; it is atomic so script threads can read it while another
// thread installs or removes it, without a lock.
std::atomic<PromptListener*> promptListener{nullptr};
}  // namespace

void SetPromptListener(PromptListener* listener) {
    promptListener.store(listener, std::memory_order_release);
}

bool HasPromptListener() { return promptListener.load(std::memory_order_acquire) != nullptr; }

void TellPromptHeard(engine::TagTelBasic& line, const PromptHeard& heard) {
    // Loads the pointer once, so the null check and the call use the same listener.
    if (PromptListener* listener = promptListener.load(std::memory_order_acquire))
        listener->OnPromptHeard(line, heard);
}

}  // namespace telephony
