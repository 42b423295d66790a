// The line of a call-flow test and its card.
#include "app/flow_call.h"

#include <vector>

#include "media/wave_file.h"
#include "platform/wake_event.h"
#include "telephony/tel_line.h"

namespace app {
namespace {

// Passed as WaitUntil's step, so the wait conditions are checked again at least this often even
// when nothing notifies the wake event.
constexpr uint32_t kStepMs = 1000;  // the longest step of a wait between two looks

// How long the sound of a voice file plays, or -1 when it cannot be played.
int64_t PlayMs(const char* file) {
    // format starts as A-law and LoadVoiceData may change it. Linear16 counts 16 bytes per ms and
    // any other format 8: a 16000-byte A-law file plays 2000 ms.
    std::vector<uint8_t> data;
    int format = media::kVoiceALaw;
    if (media::LoadVoiceData(file ? file : "", data, format, {}) != 0) return -1;
    const int64_t bytesPerMs = format == media::kVoiceLinear16 ? 16 : 8;
    return static_cast<int64_t>(data.size()) / bytesPerMs;
}

}  // namespace

FlowCall::FlowCall(telephony::TagKvCard* card, int lineNo, std::string_view name)
    : TagKvCall(card, lineNo, name) {
    // Marks the line as virtual, since no telephone stands behind it.
    lineType = telephony::kLineVir;
}

// The notify wakes any WaitUntil in progress, so a waiting GetKeys or Play checks the new keys at
// once rather than after kStepMs.
void FlowCall::PressKeys(const std::string& keys) {
    pressed_ += keys;
    Wake().Notify();
}

// Only a connected or ringing call becomes released; other states stay. The notify still ends any
// current wait.
void FlowCall::FarHangup() {
    if (State() == telephony::kCallConnected || State() == telephony::kCallRinging)
        SetState(telephony::kCallReleased);
    Wake().Notify();
}

// seconds is ignored, since the test decides at once whether it has a call. Keys left from the
// previous call are cleared first. NextCall fills caller_ and callee_ before OnCallUp runs.
int FlowCall::WaitRing(int /*seconds*/) {
    pressed_.clear();
    if (farEnd_ == nullptr || !farEnd_->NextCall(caller_, callee_)) return -1;
    SetState(telephony::kCallConnected);
    farEnd_->OnCallUp();
    return 0;
}

int FlowCall::Answer(int flag) {
    if (farEnd_ != nullptr) farEnd_->OnAnswer();
    return flag;
}

// With no far end, dialling counts as answered (1). Any result other than 1 leaves the call in the
// dial-failed state.
int FlowCall::DialResult(const char* number) {
    const int result = farEnd_ != nullptr ? farEnd_->OnDial(number ? number : "") : 1;
    SetState(result == 1 ? telephony::kCallConnected : telephony::kCallDialFailed);
    return result;
}

// OutCall's success is 0, so 1 maps to 0 and a failure code such as -3 passes through.
int FlowCall::OutCall(const char* number) {
    const int result = DialResult(number);
    return result == 1 ? 0 : result;
}

int FlowCall::Dial(const char* number) {
    // The result is kept for CheckDial. On failure the state is set to dialling, overriding the
    // dial-failed state that DialResult set, so the failure shows only when CheckDial is called.
    // Dial itself always returns 0.
    dialResult_ = DialResult(number);
    if (dialResult_ != 1) SetState(telephony::kCallDialling);
    return 0;
}

// A stored 1 connects the call and a negative code releases it and is returned. Otherwise the
// answer comes from the current state.
int FlowCall::CheckDial() {
    if (dialResult_ == 1) {
        SetState(telephony::kCallConnected);
        return 1;
    }
    if (dialResult_ < 0) {
        SetState(telephony::kCallReleased);
        return dialResult_;
    }
    return State() == telephony::kCallConnected ? 1 : 0;
}

void FlowCall::Hangup() {
    // Any call of the line, connected or being dialled or failed, ends here.
    const int state = State();
    // The state is read before the base Hangup changes it, so the far end hears of the hang-up
    // only when a call was actually in progress.
    const bool wasUp = state != telephony::kCallIdle && state != telephony::kCallReleased &&
                       state != telephony::kCallDisconnHandled;
    TagKvCall::Hangup();
    if (wasUp && farEnd_ != nullptr) farEnd_->OnScriptHangup();
}

int FlowCall::GetCallerId(std::string& number) {
    number = caller_;
    return 0;
}

int FlowCall::GetCalleeId(std::string& number) {
    number = callee_;
    return 0;
}

// Pressed keys are only looked at, not taken, so a key that ends a prompt stays for the next
// GetKeys.
void FlowCall::WaitPlaying(uint32_t ms, int breakOnKey) {
    BlockingWait waiting(*this);
    platform::WaitUntil(
        Wake(), GetClock(), ms,
        [&] { return IsAbort() || (breakOnKey != 0 && !pressed_.empty()) || waiting.Interrupted(); },
        kStepMs);
}

// A file that cannot be loaded gives -2 without waiting. async is ignored: play always blocks for
// the sound's length.
int FlowCall::Play(const char* file, int breakOnKey, int /*async*/) {
    const int64_t ms = PlayMs(file);
    if (ms < 0) return -2;
    WaitPlaying(static_cast<uint32_t>(ms), breakOnKey);
    return 0;
}

int FlowCall::PlayMemVoice(const unsigned char* /*data*/, int /*start*/, int length, int /*mode*/,
                           int breakOnKey) {
    // The data is not read. The wait is length / 8 ms: 8000 bytes take 1000 ms, and a length of
    // zero or less takes none.
    WaitPlaying(length > 0 ? static_cast<uint32_t>(length) / 8 : 0, breakOnKey);
    return 0;
}

int FlowCall::Record(const char* /*file*/, int maxSeconds, int breakOnKey) {
    // Nothing is written. A maxSeconds of zero or less waits without limit until a key (with
    // breakOnKey), an abort or an interruption.
    WaitPlaying(maxSeconds > 0 ? static_cast<uint32_t>(maxSeconds) * 1000 : platform::WakeEvent::kForever,
                breakOnKey);
    return 0;
}

// Speech takes no time on the line and always reports 0.
int FlowCall::TxtSpeak(const char* /*text*/, int /*isFile*/, int /*isMarkup*/, int /*enabled*/) {
    return 0;
}

int FlowCall::KeysLen() { return static_cast<int>(pressed_.size()); }

void FlowCall::ClearKeys() { pressed_.clear(); }

// Collects keys until the end key (not stored), maxLength keys (one when maxLength is 0
// or less), the inter-key time-out (SetKeyTime) or the overall time-out: the number of
// keys; -1 on the overall time-out, a hang-up or an abort.
int FlowCall::GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
    keys.clear();
    // The far end is told before the wait starts, so keys it presses in OnWaitKeys are already in
    // pressed_ at the first check.
    if (farEnd_ != nullptr) farEnd_->OnWaitKeys();
    const size_t max = maxLength > 0 ? static_cast<size_t>(maxLength) : 1;
    platform::Clock& clock = GetClock();
    uint32_t lastKey = clock.TickCount();
    const uint32_t overall = timeoutSeconds > 0 ? static_cast<uint32_t>(timeoutSeconds) * 1000
                                                : platform::WakeEvent::kForever;
    const uint32_t interKey = keyTime > 0 ? static_cast<uint32_t>(keyTime) * 1000 : 0;
    BlockingWait waiting(*this);
    enum class End { kNone, kComplete, kInterKey, kFailed } end = End::kNone;
    platform::WaitUntil(
        Wake(), clock, overall,
        [&] {
            // Keys are taken from pressed_ only up to the one that ends the wait; the rest stay
            // for later. Example: pressed "12#3" with endKey '#' gives "12", consumes '#' and
            // leaves "3".
            size_t used = 0;
            while (used < pressed_.size() && end == End::kNone) {
                const char key = pressed_[used++];
                if (endKey != 0 && key == endKey) {
                    end = End::kComplete;
                } else {
                    keys.push_back(key);
                    lastKey = clock.TickCount();
                    if (keys.size() >= max) end = End::kComplete;
                }
            }
            pressed_.erase(0, used);
            if (end != End::kNone) return true;
            // The inter-key time-out starts only after the first key, and it counts from the
            // latest key.
            if (interKey > 0 && !keys.empty() && clock.TickCount() - lastKey >= interKey) {
                end = End::kInterKey;
                return true;
            }
            if (IsAbort() || waiting.Interrupted()) {
                end = End::kFailed;
                return true;
            }
            return false;
        },
        kStepMs);
    // The overall time-out leaves end at kNone, so the result is -1 even when keys holds a partial
    // entry.
    if (end == End::kComplete || end == End::kInterKey) return static_cast<int>(keys.size());
    return -1;
}

FlowCard::FlowCard(int count) {
    // telCount is the number of lines the card can make.
    status = 0;
    telCount = count;
}

int FlowCard::LineName(int index, std::string& name) {
    // Index 2 gives "TestLine2#".
    name = "TestLine" + std::to_string(index) + "#";
    return 0;
}

std::unique_ptr<telephony::TagTelLine> FlowCard::MakeLine(int index, int lineNo) {
    // Each line owns a FlowCall with the same number and name. An index outside [0, telCount)
    // gives nullptr.
    if (index < 0 || index >= telCount) return nullptr;
    std::string name;
    LineName(index, name);
    return std::make_unique<telephony::TagTelLine>(lineNo, name, this,
                                                   std::make_unique<FlowCall>(this, lineNo, name));
}

}  // namespace app
