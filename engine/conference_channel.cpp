// The installed finder of a line's conference operations.
#include "engine/conference_channel.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<ConferenceChannelFinder> finder{nullptr};
}

void SetConferenceChannelFinder(ConferenceChannelFinder next) {
    finder.store(next, std::memory_order_release);
}

std::unique_ptr<ConferenceChannel> FindConferenceChannel(TagTelBasic& line) {
    ConferenceChannelFinder f = finder.load(std::memory_order_acquire);
    return f != nullptr ? f(line) : nullptr;
}

}  // namespace engine
