// Key presses of `windrelle run --keys`.
#include "app/run_key_presser.h"

#include <algorithm>
#include <cstdio>

#include "app/virtual_clock.h"
#include "app/write_log.h"
#include "engine/tag_tel_basic.h"
#include "telephony/key_queue.h"
#include "telephony/line_keys.h"
#include "telephony/vir_call.h"

namespace app {

RunKeyPresser::RunKeyPresser(int lineNo, std::vector<KeyPress> presses) : lineNo_(lineNo) {
    for (KeyPress& press : presses)
        (press.atMs >= 0 ? timed_ : prompted_).push_back(std::move(press));
    // Presses with atMs below 0 wait for a prompt instead; the stable sort keeps presses of equal
    // time in their given order.
    std::stable_sort(timed_.begin(), timed_.end(),
                     [](const KeyPress& a, const KeyPress& b) { return a.atMs < b.atMs; });
    // The destructor unregisters under the same condition, so the listener is set only while
    // prompted presses exist.
    if (!prompted_.empty()) telephony::SetPromptListener(this);
}

RunKeyPresser::~RunKeyPresser() {
    if (!prompted_.empty()) telephony::SetPromptListener(nullptr);
}

void RunKeyPresser::ScheduleOn(VirtualClock& clock) {
    for (const KeyPress& press : timed_)
        clock.At(static_cast<uint64_t>(press.atMs), [this, press] { Press(press); });
    // Every timed press now belongs to the virtual clock, so PressDue finds nothing left and none
    // is pressed twice.
    nextTimed_ = timed_.size();
}

void RunKeyPresser::PressDue(uint64_t elapsedMs) {
    // With times 100, 200 and 300 and elapsedMs 250, the first two are pressed and nextTimed_
    // becomes 2.
    while (nextTimed_ < timed_.size() &&
           static_cast<uint64_t>(timed_[nextTimed_].atMs) <= elapsedMs)
        Press(timed_[nextTimed_++]);
}

void RunKeyPresser::OnPromptHeard(engine::TagTelBasic& line, const telephony::PromptHeard& heard) {
    if (line.LineNo() != lineNo_ || heard.kind != telephony::PromptHeard::Kind::kPrompt) return;
    // Only the next prompted press is compared, so presses fire strictly in order; any other
    // prompt name is ignored.
    if (nextPrompted_ < prompted_.size() && prompted_[nextPrompted_].afterPrompt == heard.name)
        Press(prompted_[nextPrompted_++]);
}

void RunKeyPresser::Press(const KeyPress& press) const {
    telephony::TypeLineKeys(lineNo_, press.keys, telephony::KeyQueue::kMaxKeys);
    const std::string note = "--keys: " + press.keys + " pressed";
    WriteRunLog(note.c_str());
}

}  // namespace app
