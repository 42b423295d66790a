// The installed finder of a line's conference operations.
#include "engine/conference_channel.h"

#include <atomic>

namespace engine {

namespace {
// Atomic, so a finder can be installed on one thread while line threads look it up; it stays null
// until one is installed.
std::atomic<ConferenceChannelFinder> finder{nullptr};
}

ConferenceChannelFinder SetConferenceChannelFinder(ConferenceChannelFinder next) {
    // The acquire-release exchange lets a lookup that sees the new finder also see everything
    // written before it was installed.
    return finder.exchange(next, std::memory_order_acq_rel);
}

std::unique_ptr<ConferenceChannel> FindConferenceChannel(TagTelBasic& line) {
    ConferenceChannelFinder f = finder.load(std::memory_order_acquire);
    // With no finder installed, the answer is a null handle.
    return f != nullptr ? f(line) : nullptr;
}

}  // namespace engine
