// TagSysTimers: the timers of one line (main instance only), ticked by the
// run loop after every operation.
#pragma once

namespace engine {

class TagSysTimers {
  public:
    TagSysTimers() = default;
};

}  // namespace engine
