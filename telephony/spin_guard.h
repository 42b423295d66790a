// A line that calls a blocking built-in again and again while it returns at
// once (WaitRing( on an extension that cannot ring, a board channel that is out
// of service) spins its thread and the CPU, and floods the run log. The guard
// counts such returns in a row; from the kSpinCalls-th on, each further one
// pauses the line for kPauseMs, and the first pause raises one operator alert
// for the line. A call that really waited ends the spin.
//
// Threading: the line's run thread only, like every line extension.
#pragma once

#include <cstdint>

#include "engine/tag_tel_basic.h"

namespace telephony {

class LineSpinGuard final : public engine::InstanceExtension {
  public:
    static constexpr uint32_t kQuickMs = 2;   // a return this soon counts as "at once"
    static constexpr int kSpinCalls = 100;    // quick returns in a row that make a spin
    static constexpr uint32_t kPauseMs = 10;  // at most 100 such calls a second

    static LineSpinGuard& Of(engine::TagTelBasic& instance);

    // After a blocking built-in named name (e.g. "WaitRing(") that started at
    // startTick: pauses the line when it spins.
    void After(engine::TagTelBasic& instance, const char* name, uint32_t startTick);
    bool Flagged() const { return flagged_; }
    int Pauses() const { return pauses_; }

  private:
    int quick_ = 0;
    int pauses_ = 0;
    bool flagged_ = false;
};

}  // namespace telephony
