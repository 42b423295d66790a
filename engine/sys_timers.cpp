// The timer table of a line and its tick.
#include "engine/sys_timers.h"

#include "platform/clock.h"

namespace engine {

TagTimer& TagSysTimers::Create(std::string_view name, TagVar* function, TagTelBasic* instance) {
    auto found = timers_.find(name);
    if (found != timers_.end()) return found->second;
    TagTimer& timer = timers_[std::string(name)];
    timer.call = std::make_unique<TagCall>(function, instance, BuiltinArgs{});
    timer.instance = instance;
    return timer;
}

void TagSysTimers::Reassign(TagTelBasic* from, TagTelBasic* to) {
    for (auto& [name, timer] : timers_) {
        if (timer.instance != from) continue;
        timer.instance = to;
        if (timer.call) timer.call->caller = to;
    }
}

TagTimer* TagSysTimers::Find(std::string_view name) {
    auto found = timers_.find(name);
    return found == timers_.end() ? nullptr : &found->second;
}

void TagSysTimers::StopAll() {
    for (auto& [name, timer] : timers_)
        timer.active = 0;
}

void TagSysTimers::Tick(platform::Clock& clock) {
    if (ticking_ || timers_.empty()) return;
    ticking_ = true;
    // Timers are only created while scripts compile, so the table does not
    // change while a timer's function runs.
    for (auto& [name, timer] : timers_) {
        if (timer.active == 0) continue;
        const uint32_t elapsed = clock.TickCount() - timer.lastFiring;
        if (timer.interval > 0 && elapsed < static_cast<uint32_t>(timer.interval)) continue;
        timer.call->Run();
        timer.lastFiring = clock.TickCount();
    }
    ticking_ = false;
}

}  // namespace engine
