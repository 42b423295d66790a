#include "telephony/sip/media_clock.h"

#include <time.h>

#include <algorithm>

#include "telephony/sip/rtp_session.h"

namespace telephony::sip {
namespace {

constexpr long kTickNs = MediaClock::kTickMs * 1000000L;

void Advance(timespec& t, long ns) {
    t.tv_nsec += ns;
    while (t.tv_nsec >= 1000000000L) {
        t.tv_nsec -= 1000000000L;
        ++t.tv_sec;
    }
}

}  // namespace

MediaClock::MediaClock() : thread_([this] { Run(); }) {}

MediaClock::~MediaClock() {
    stop_.store(true);
    thread_.join();
}

void MediaClock::Add(RtpSession* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.push_back(session);
}

void MediaClock::Remove(RtpSession* session) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

// Deadlines are absolute, so the ticks do not drift; after a stall of more than five ticks
// the clock starts again from now instead of sending a burst.
void MediaClock::Run() {
    timespec next;
    clock_gettime(CLOCK_MONOTONIC, &next);
    while (!stop_.load()) {
        Advance(next, kTickNs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (RtpSession* session : sessions_) session->Tick();
        }
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long behind = (now.tv_sec - next.tv_sec) * 1000000000LL + (now.tv_nsec - next.tv_nsec);
        if (behind > 5 * kTickNs) next = now;
    }
}

}  // namespace telephony::sip
