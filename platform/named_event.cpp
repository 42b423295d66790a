// Named events on POSIX named semaphores. The semaphore's count is the event's state:
// above 0 means set. Set posts only when the count is 0, so repeated requests do not pile
// up; Reset takes every count; Wait takes one count and gives it back.
#include "platform/named_event.h"

#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "platform/instance_name.h"

namespace platform {

namespace {

void SetError(std::string* error, const std::string& what, const std::string& name) {
    if (error != nullptr) *error = what + " " + name + ": " + std::strerror(errno);
}

}  // namespace

std::string SemaphoreName(std::string_view eventName) {
    return "/" + SanitizeObjectName(InstanceObjectName(eventName));
}

std::unique_ptr<NamedEvent> NamedEvent::CreateFresh(std::string_view eventName,
                                                    std::string* error) {
    std::string name = SemaphoreName(eventName);
    ::sem_unlink(name.c_str());
    // Only the same user (and the administrator) may set the system's events.
    sem_t* sem = ::sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
    if (sem == SEM_FAILED) {
        SetError(error, "cannot create the event", name);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(sem, std::move(name), true));
}

std::unique_ptr<NamedEvent> NamedEvent::OpenExisting(std::string_view eventName,
                                                     std::string* error) {
    std::string name = SemaphoreName(eventName);
    sem_t* sem = ::sem_open(name.c_str(), 0);
    if (sem == SEM_FAILED) {
        SetError(error, "cannot open the event", name);
        return nullptr;
    }
    return std::unique_ptr<NamedEvent>(new NamedEvent(sem, std::move(name), false));
}

void NamedEvent::Set() {
    if (sem_ == nullptr) return;
    int value = 0;
    if (::sem_getvalue(sem_, &value) == 0 && value > 0) return;
    ::sem_post(sem_);
}

void NamedEvent::Reset() {
    if (sem_ == nullptr) return;
    while (::sem_trywait(sem_) == 0 || errno == EINTR) {
    }
}

bool NamedEvent::Wait(uint32_t ms) {
    if (sem_ == nullptr) return false;
    timespec deadline{};
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        if (::sem_clockwait(sem_, CLOCK_MONOTONIC, &deadline) == 0) {
            ::sem_post(sem_);  // waiting only looks: the event stays set until Reset
            return true;
        }
        if (errno != EINTR) return false;
    }
}

void NamedEvent::Close() {
    if (sem_ == nullptr) return;
    ::sem_close(sem_);
    sem_ = nullptr;
    if (owner_) ::sem_unlink(name_.c_str());
}

}  // namespace platform
