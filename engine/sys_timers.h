// TagSysTimers: the timers of one line instance, ticked by the run loop after
// every operation of the main script and of its functions.
//
// A timer is created inactive when the first StartTimer( statement naming it
// compiles, and lives until the instance is destroyed. A tick walks the
// table in name order and runs, on the line's thread, the call of every
// active timer whose interval has passed since it last fired; no tick starts
// while another is in progress (the timer's function ticks too).
//
// Threading: the line's run thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "engine/call_ops.h"

namespace platform {
class Clock;
}

namespace engine {

class TagTelBasic;

struct TagTimer {
    uint32_t lastFiring = 0;  // tick count (ms) of the last firing
    int32_t interval = 1000;  // ms; 0 or less fires at every tick
    uint8_t active = 0;
    std::unique_ptr<TagCall> call;    // the function, without arguments
    TagTelBasic* instance = nullptr;  // the instance that compiled the timer
};

class TagSysTimers {
  public:
    TagSysTimers() = default;
    TagSysTimers(const TagSysTimers&) = delete;
    TagSysTimers& operator=(const TagSysTimers&) = delete;

    // The timer of that name, created inactive with a call of the function
    // cell on behalf of instance when missing.
    TagTimer& Create(std::string_view name, TagVar* function, TagTelBasic* instance);
    TagTimer* Find(std::string_view name);
    // Every timer inactive.
    void StopAll();
    // Timers compiled by `from` (a function the compiler removes) call on
    // behalf of `to` from now on.
    void Reassign(TagTelBasic* from, TagTelBasic* to);
    size_t Size() const { return timers_.size(); }

    // Fires the due timers; nothing when a tick is in progress.
    void Tick(platform::Clock& clock);
    bool Ticking() const { return ticking_; }

  private:
    std::map<std::string, TagTimer, std::less<>> timers_;
    bool ticking_ = false;
};

}  // namespace engine
