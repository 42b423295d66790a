// The wake-up object on a pthread mutex and a condition variable timed on
// CLOCK_MONOTONIC, so that setting the wall clock does not stretch or cut a wait.
#include "platform/wake_event.h"

#include <time.h>

#include <cerrno>

namespace platform {

WakeEvent::WakeEvent() {
    pthread_mutex_init(&mu_, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cond_, &attr);
    pthread_condattr_destroy(&attr);
}

WakeEvent::~WakeEvent() {
    pthread_cond_destroy(&cond_);
    pthread_mutex_destroy(&mu_);
}

void WakeEvent::Notify() {
    pthread_mutex_lock(&mu_);
    pending_ = true;
    pthread_cond_signal(&cond_);
    pthread_mutex_unlock(&mu_);
}

bool WakeEvent::TryTake() {
    pthread_mutex_lock(&mu_);
    bool taken = pending_;
    pending_ = false;
    pthread_mutex_unlock(&mu_);
    return taken;
}

bool WakeEvent::Wait(uint32_t ms) {
    timespec deadline{};
    if (ms != kForever) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += static_cast<time_t>(ms / 1000);
        deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    pthread_mutex_lock(&mu_);
    while (!pending_) {
        if (ms == kForever) {
            pthread_cond_wait(&cond_, &mu_);
        } else if (pthread_cond_timedwait(&cond_, &mu_, &deadline) == ETIMEDOUT) {
            break;
        }
    }
    bool taken = pending_;
    pending_ = false;
    pthread_mutex_unlock(&mu_);
    return taken;
}

bool WakeEvent::Wait(uint32_t ms, Clock& clock) {
    if (&clock == &SystemClock()) return Wait(ms);
    if (TryTake()) return true;
    clock.SleepMs(ms);
    return TryTake();
}

}  // namespace platform
