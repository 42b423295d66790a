// Threads with a settable stack size on pthreads.
#include "platform/thread.h"

#include <limits.h>

#include <cstdio>
#include <exception>
#include <memory>

namespace platform {

// Takes ownership of the function Start allocated and frees it when the body ends; exceptions are
// printed to stderr instead of leaving the thread, which would end the process.
void* Thread::Entry(void* arg) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
    try {
        (*body)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "thread ended by exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "thread ended by exception\n");
    }
    return nullptr;
}

bool Thread::Start(std::function<void()> body, size_t stackBytes) {
    // Joins an earlier thread first, so handle_ is never overwritten while a thread is still
    // owned.
    Join();
    const size_t minimum = static_cast<size_t>(PTHREAD_STACK_MIN);
    // Requests below PTHREAD_STACK_MIN would make pthread_attr_setstacksize fail, so they are
    // raised to it.
    if (stackBytes < minimum) stackBytes = minimum;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    auto* arg = new std::function<void()>(std::move(body));
    bool ok = pthread_attr_setstacksize(&attr, stackBytes) == 0 &&
              pthread_create(&handle_, &attr, &Entry, arg) == 0;
    pthread_attr_destroy(&attr);
    // Entry never ran, so the function is still owned here and must be freed.
    if (!ok) {
        delete arg;
        return false;
    }
    started_ = true;
    return true;
}

void Thread::Join() {
    if (!started_) return;
    // Joining oneself would deadlock; started_ stays true.
    if (pthread_equal(handle_, pthread_self())) return;
    pthread_join(handle_, nullptr);
    started_ = false;
}

size_t Thread::CurrentStackBytes() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
    size_t size = 0;
    if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
    return size;
}

}  // namespace platform
