// The system's named objects and what the shell does with them: the single-instance
// mutex, the quit and show events through which another program (or `windrelle --quit`
// and `windrelle --show`) asks the running instance to exit or to show itself, and the
// event that a script's Exit( sets for a companion program.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/named_event.h"

namespace app {

inline constexpr const char* kInstanceMutexName = "RoRur from Windrelle";
inline constexpr const char* kQuitEventName = "RoRur Quit";
inline constexpr const char* kShowEventName = "RoRur Show";
inline constexpr const char* kExitEventName = "DariRod Quit";

// The alert of a second start.
inline constexpr const char* kAlreadyStartedText = "程序已经启动！";
inline constexpr const char* kAlreadyStartedTitle = "Windrelle自动语音系统平台";

// How long the timer tick waits on each event.
inline constexpr uint32_t kEventWaitMs = 30;

// The running instance's quit and show events. Used by the shell's main thread.
class ShellEvents {
  public:
    // Creates both events fresh, not set. false, with the reason in error, when one
    // cannot be created (then neither is kept).
    bool Create(std::string* error = nullptr);
    // Resets and closes both events; after this nobody can open them.
    void Close();

    // Waits at most waitMs on the show event; when it is set, resets it and answers true.
    bool TakeShowRequest(uint32_t waitMs = kEventWaitMs);
    // Waits at most waitMs on the quit event; when it is set, resets it, writes
    // "HasQuitEvent!" to the raw log, posts the shell's quit message and answers true.
    bool TakeQuitRequest(uint32_t waitMs = kEventWaitMs);

    platform::NamedEvent* Quit() const { return quit_.get(); }
    platform::NamedEvent* Show() const { return show_.get(); }

  private:
    std::unique_ptr<platform::NamedEvent> quit_;
    std::unique_ptr<platform::NamedEvent> show_;
};

// A start while another instance holds the mutex: posts the alert kAlreadyStartedText,
// asks the running instance to show itself (sets "RoRur Show", waits 130 ms, closes it)
// and returns the exit code -1. reason, when not empty, is written to stderr as well
// (the mutex could not be taken for another reason than a running instance).
int RunSecondInstance(const std::string& reason);

// `windrelle --quit` and `windrelle --show`: sets eventName of the running instance.
// 0 when it was set; 1, with a message on err, when no instance runs (nobody holds the
// mutex, or the instance has not created its events yet).
int SetRunningInstanceEvent(const char* eventName, FILE* out, FILE* err);

// What Exit( with a non-zero code does for a companion program: when the event
// kExitEventName exists, waits at most 200 ms on it, then sets it. true when it existed.
bool SignalExitEvent();

}  // namespace app
