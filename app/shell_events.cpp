// The quit and show events of the running instance, the second start, the --quit and
// --show commands and the companion event of Exit(.
#include "app/shell_events.h"

#include "app/operator_alerts.h"
#include "app/shell_messages.h"
#include "app/write_log.h"
#include "platform/clock.h"
#include "platform/single_instance.h"

namespace app {

namespace {

constexpr uint32_t kShowPauseMs = 130;
constexpr uint32_t kExitEventWaitMs = 200;

// The event is set: reset it and say so.
bool TakeIfSet(platform::NamedEvent* event, uint32_t waitMs) {
    // A null event, as when Create failed, reads as not set, so the timer can poll without
    // checking Create's result.
    if (event == nullptr || !event->Wait(waitMs)) return false;
    event->Reset();
    return true;
}

}  // namespace

bool ShellEvents::Create(std::string* error) {
    quit_ = platform::NamedEvent::CreateFresh(kQuitEventName, error);
    // The show event is only tried once the quit event exists, and error then holds the reason
    // from whichever creation failed.
    show_ = quit_ ? platform::NamedEvent::CreateFresh(kShowEventName, error) : nullptr;
    if (quit_ && show_) return true;
    // Close drops the event that was created, so a failure never leaves one event kept without the
    // other.
    Close();
    return false;
}

void ShellEvents::Close() {
    for (std::unique_ptr<platform::NamedEvent>* event : {&quit_, &show_}) {
        if (*event) (*event)->Reset();
        event->reset();
    }
}

bool ShellEvents::TakeShowRequest(uint32_t waitMs) {
    return TakeIfSet(show_.get(), waitMs);
}

bool ShellEvents::TakeQuitRequest(uint32_t waitMs) {
    if (!TakeIfSet(quit_.get(), waitMs)) return false;
    WriteRawLog("HasQuitEvent!");
    // This only queues the quit; the exit itself runs when the main thread takes the message.
    PostShellMessage(ShellMessage::kSysQuit);
    return true;
}

int RunSecondInstance(const std::string& reason) {
    if (!reason.empty()) std::fprintf(stderr, "windrelle: %s\n", reason.c_str());
    PostOperatorAlert(kAlreadyStartedTitle, kAlreadyStartedText);
    // When the running instance has not created its show event yet, nothing is set and no pause is
    // made, but the exit code is still -1.
    if (std::unique_ptr<platform::NamedEvent> show =
            platform::NamedEvent::OpenExisting(kShowEventName)) {
        show->Set();
        platform::SleepMs(kShowPauseMs);
    }
    return -1;
}

// The lock file is checked first, so no running instance and an instance without its events yet
// get different messages.
int SetRunningInstanceEvent(const char* eventName, FILE* out, FILE* err) {
    std::string lockFile = platform::LockFilePath(kInstanceMutexName);
    if (!platform::IsLockHeld(lockFile)) {
        std::fprintf(err, "windrelle: no running instance (lock file %s is not held)\n",
                     lockFile.c_str());
        return 1;
    }
    std::string error;
    std::unique_ptr<platform::NamedEvent> event =
        platform::NamedEvent::OpenExisting(eventName, &error);
    if (!event) {
        std::fprintf(err, "windrelle: the running instance has no event \"%s\" yet (%s)\n",
                     eventName, error.c_str());
        return 1;
    }
    event->Set();
    std::fprintf(out, "windrelle: event \"%s\" set\n", eventName);
    return 0;
}

bool SignalExitEvent() {
    std::unique_ptr<platform::NamedEvent> event =
        platform::NamedEvent::OpenExisting(kExitEventName);
    if (!event) return false;
    // The wait's result is ignored: the event is set whether or not it became set within the 200
    // ms.
    event->Wait(kExitEventWaitMs);
    event->Set();
    return true;
}

}  // namespace app
