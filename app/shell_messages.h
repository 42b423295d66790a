// The shell's message queue: what other threads ask of the shell's main thread, which
// runs the start and exit sequences and the timer tick. Any thread posts; the main thread
// takes the messages between ticks and may sleep on the queue's wake event, so that a
// posted message is handled at once instead of at the next tick.
#pragma once

#include <cstdint>

#include "platform/wake_event.h"

namespace app {

enum class ShellMessage : uint8_t {
    kSysQuit,  // `WMKvSysQuit`: run the exit sequence
    kReload,   // reload the scripts (the web console's menu)
};

void PostShellMessage(ShellMessage message);
// Takes the oldest message; false when the queue is empty.
bool TakeShellMessage(ShellMessage* message);
// Notified by every post.
platform::WakeEvent& ShellMessageWake();

// `Exit`, the system side of the Exit( built-in: writes "Exit()!" to the raw log and
// posts kSysQuit; returns at once. The exit itself runs on the shell's main thread.
void Exit();

}  // namespace app
