// The fan-out of several run observers.
#include "engine/run_observers.h"

#include <algorithm>

namespace engine {

// Null and duplicate pointers are ignored, so each observer gets every event at most once, and the
// erase in Remove then leaves no copy of the pointer behind.
void RunObservers::Add(RunObserver* observer) {
    if (observer == nullptr || std::find(list_.begin(), list_.end(), observer) != list_.end())
        return;
    list_.push_back(observer);
}

void RunObservers::Remove(RunObserver* observer) {
    list_.erase(std::remove(list_.begin(), list_.end(), observer), list_.end());
}

RunObserver* RunObservers::Effective() {
    if (list_.empty()) return nullptr;
    // With a single observer the instance calls it directly and skips this loop; only with two or
    // more does it call this fan-out, which forwards each event.
    return list_.size() == 1 ? list_.front() : this;
}

void RunObservers::OnOperation(TagTelBasic& instance, const TagOper& op, bool isCall,
                               bool previousWasCall) {
    for (RunObserver* o : list_) {
        // Asked per observer because the fan-out's own WantsOperations is true when any one
        // observer wants operations; the others are skipped here.
        if (o->WantsOperations()) o->OnOperation(instance, op, isCall, previousWasCall);
    }
}

bool RunObservers::WantsOperations() const {
    return std::any_of(list_.begin(), list_.end(),
                       [](const RunObserver* o) { return o->WantsOperations(); });
}

void RunObservers::OnStatus(TagTelBasic& line, const char* status) {
    for (RunObserver* o : list_)
        o->OnStatus(line, status);
}

void RunObservers::OnPaused(TagTelBasic& line) {
    for (RunObserver* o : list_)
        o->OnPaused(line);
}

void RunObservers::OnShownFunction(TagTelBasic& line, TagTelBasic& shown) {
    for (RunObserver* o : list_)
        o->OnShownFunction(line, shown);
}

bool RunObservers::OnAssertFailed(TagTelBasic& line, const TagOper& op) {
    bool taken = false;
    for (RunObserver* o : list_)
        taken = o->OnAssertFailed(line, op) || taken;
    return taken;
}

void RunObservers::OnInstanceDeleting(TagTelBasic& instance) {
    for (RunObserver* o : list_)
        o->OnInstanceDeleting(instance);
}

}  // namespace engine
