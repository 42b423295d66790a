// A joinable thread with a settable stack size, on pthreads. The line host runs every
// line's load and run threads on 512 KiB stacks; std::thread cannot set a stack size.
//
// A Thread owns at most one running thread. Destroying or re-assigning a Thread that
// still owns one joins it first, so no thread outlives the object that started it
// (there is no detach). Start and Join are for one owner thread at a time.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>

namespace platform {

class Thread {
  public:
    // The stack of the line threads.
    static constexpr size_t kLineStackBytes = 512 * 1024;

    Thread() = default;
    ~Thread() { Join(); }
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Runs body on a new thread with a stack of stackBytes (rounded up to the system's
    // minimum). A thread still owned is joined first. false when the thread could not be
    // created; body is then not run.
    bool Start(std::function<void()> body, size_t stackBytes = kLineStackBytes);

    // Waits for the owned thread to end; nothing when there is none. Must not be called
    // from the owned thread itself (it then returns without waiting).
    void Join();

    bool Joinable() const { return started_; }

    // The stack size the calling thread was created with, in bytes; 0 when unknown.
    static size_t CurrentStackBytes();

  private:
    static void* Entry(void* arg);

    pthread_t handle_{};
    bool started_ = false;
};

}  // namespace platform
