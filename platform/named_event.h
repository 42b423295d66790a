// Named events that other programs can set: the running instance's quit and show events
// and the event its scripts' Exit( signals. Each is a POSIX named semaphore whose name is
// "/" followed by the event name with the instance suffix, sanitised (so "RoRur Quit"
// becomes "/RoRur_Quit", or "/RoRur_Quit-<suffix>").
//
// An event behaves as a manual-reset event: Set makes it set until Reset; Wait only looks
// (it waits until the event is set or the time passes, and leaves it set). The running
// instance creates its events fresh: it removes any semaphore of that name left by an
// earlier process and creates a new one, not set, so a stale request never fires; it
// removes the name again when it closes the event, so that after it has ended nobody can
// open the event any more. Other processes open the existing event and set it.
//
// Threads: one waiter at a time (the shell's main thread); Set may come from anywhere.
#pragma once

#include <semaphore.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// The semaphore name of the event eventName.
std::string SemaphoreName(std::string_view eventName);

class NamedEvent {
  public:
    // Removes a semaphore of that name left from before and creates the event, not set.
    // null, with the reason in error (when given), when it cannot be created.
    static std::unique_ptr<NamedEvent> CreateFresh(std::string_view eventName,
                                                   std::string* error = nullptr);
    // Opens the event another process created; null when there is none.
    static std::unique_ptr<NamedEvent> OpenExisting(std::string_view eventName,
                                                    std::string* error = nullptr);

    ~NamedEvent() { Close(); }
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    void Set();
    void Reset();
    // Waits at most ms milliseconds for the event to be set; true when it is set.
    bool Wait(uint32_t ms);
    // Closes the event; the creator also removes the name. Nothing after the first call.
    void Close();

    const std::string& Name() const { return name_; }

  private:
    NamedEvent(sem_t* sem, std::string name, bool owner)
        : sem_(sem), name_(std::move(name)), owner_(owner) {}

    sem_t* sem_;
    std::string name_;  // the semaphore name
    bool owner_;
};

}  // namespace platform
