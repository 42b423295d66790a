// Presses the keys of `windrelle run --keys` into the run's line: into the Keys cell of its
// row in the monitor table, where a virtual line takes its keys from, as an operator typing
// into the grid would. Presses at a time run on the virtual clock (with --fast) or from the
// run's watcher thread (PressDue); presses after a prompt run when the line tells that the
// prompt has played.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/key_presses.h"
#include "telephony/prompt_trace.h"

namespace app {

class VirtualClock;

class RunKeyPresser final : public telephony::PromptListener {
  public:
    // Listens to the prompts of every line while it exists.
    RunKeyPresser(int lineNo, std::vector<KeyPress> presses);
    ~RunKeyPresser() override;
    RunKeyPresser(const RunKeyPresser&) = delete;
    RunKeyPresser& operator=(const RunKeyPresser&) = delete;

    // The timed presses, on the virtual clock.
    void ScheduleOn(VirtualClock& clock);
    // The timed presses due at elapsedMs of real time not pressed yet. One thread.
    void PressDue(uint64_t elapsedMs);

    void OnPromptHeard(engine::TagTelBasic& line, const telephony::PromptHeard& heard) override;

  private:
    void Press(const KeyPress& press) const;

    int lineNo_;
    std::vector<KeyPress> timed_;   // in time order
    size_t nextTimed_ = 0;          // PressDue's
    std::vector<KeyPress> prompted_;
    size_t nextPrompted_ = 0;       // the line's thread's
};

}  // namespace app
