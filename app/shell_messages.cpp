// The shell's message queue: a locked deque and the wake event of its reader.
#include "app/shell_messages.h"

#include <deque>
#include <mutex>

#include "app/write_log.h"

namespace app {

namespace {

struct MessageQueue {
    std::mutex mu;
    std::deque<ShellMessage> messages;  // guarded by mu
    platform::WakeEvent wake;
};

MessageQueue& Queue() {
    // Never destroyed: a line may still post while the process ends.
    static MessageQueue* queue = new MessageQueue;
    return *queue;
}

}  // namespace

void PostShellMessage(ShellMessage message) {
    MessageQueue& q = Queue();
    {
        std::lock_guard<std::mutex> lock(q.mu);
        q.messages.push_back(message);
    }
    q.wake.Notify();
}

bool TakeShellMessage(ShellMessage* message) {
    MessageQueue& q = Queue();
    std::lock_guard<std::mutex> lock(q.mu);
    if (q.messages.empty()) return false;
    *message = q.messages.front();
    q.messages.pop_front();
    return true;
}

platform::WakeEvent& ShellMessageWake() {
    return Queue().wake;
}

void Exit() {
    WriteRawLog("Exit()!");
    PostShellMessage(ShellMessage::kSysQuit);
}

}  // namespace app
