// The process-wide line directory and the hooks run when it goes.
#include "engine/line_directory.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace engine {

namespace {

// Acquire and release order on this pointer let a thread that loads a directory see everything
// written to it before it was installed.
std::atomic<LineDirectory*> directory{nullptr};

// These three statics live inside functions so that they are built on first use, before any hook
// or preparer that another file adds during static initialisation.
std::mutex& HookMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<void (*)()>& Hooks() {
    static std::vector<void (*)()> hooks;
    return hooks;
}

std::vector<void (*)(TagTelBasic&)>& Preparers() {
    static std::vector<void (*)(TagTelBasic&)> preparers;
    return preparers;
}

}  // namespace

LineDirectory* GetLineDirectory() { return directory.load(std::memory_order_acquire); }

void SetLineDirectory(LineDirectory* next) {
    // The hooks run only when a directory existed and a different one (or null) replaces it, so
    // installing the first directory or the same one again runs none.
    LineDirectory* previous = directory.exchange(next, std::memory_order_acq_rel);
    if (previous == nullptr || previous == next) return;
    std::vector<void (*)()> hooks;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        // The list is copied under the lock and run without it, so a hook can take other locks or
        // add a hook without deadlocking on this mutex.
        hooks = Hooks();
    }
    for (auto hook : hooks)
        hook();
}

void AddLineHostEndHook(void (*hook)()) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Hooks().push_back(hook);
}

void AddLineInstancePreparer(void (*prepare)(TagTelBasic& line)) {
    std::lock_guard<std::mutex> lock(HookMutex());
    Preparers().push_back(prepare);
}

void PrepareLineInstance(TagTelBasic& line) {
    std::vector<void (*)(TagTelBasic&)> preparers;
    {
        std::lock_guard<std::mutex> lock(HookMutex());
        preparers = Preparers();
    }
    // Preparers run in the order they were added, on the calling thread, outside the mutex for the
    // same reason as the hooks.
    for (auto prepare : preparers)
        prepare(line);
}

}  // namespace engine
