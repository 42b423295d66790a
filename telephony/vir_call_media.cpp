// A virtual line without a sound card: playing takes the real time of the sound and plays
// it into nothing, recording writes silence for as long as it records, and DTMF keys come
// from the line's key queue, which the operator types into. So scripts run, and their
// timing holds, on any machine.
//
// The waits sleep on the channel's wake event: a hang-up, an abort, the interpreter's stop
// requests and appended keys end them at once. The queue is also looked at every
// kKeyPollMs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "media/wave_file.h"
#include "platform/native_path.h"
#include "telephony/vir_call.h"

namespace telephony {

namespace {

constexpr uint32_t kKeyPollMs = 1000;
constexpr uint32_t kPlayStepMs = 50;
constexpr int kLinearBytesPerMs = 16;  // 8 kHz, 16 bits: what the sound-card recorder writes

// How long the sound of a voice file plays, or -1 when it cannot be played.
int64_t PlayMs(const char* file) {
    std::vector<uint8_t> data;
    int format = media::kVoiceALaw;
    if (media::LoadVoiceData(file ? file : "", data, format, {}) != 0) return -1;
    const int64_t bytesPerMs = format == media::kVoiceLinear16 ? 16 : 8;
    return static_cast<int64_t>(data.size()) / bytesPerMs;
}

}  // namespace

int TagVirCall::Play(const char* file, int breakOnKey, int async) {
    const int played = TagKvCall::Play(file, breakOnKey, async);
    if (played != -2) return played;
    // No player: no sound card, or a file it cannot play.
    const int64_t ms = PlayMs(file);
    if (ms < 0) return -2;
    return PlaySilently(static_cast<uint32_t>(ms), breakOnKey);
}

int TagVirCall::PlaySilently(uint32_t ms, int breakOnKey) {
    BlockingWait waiting(*this);
    platform::WaitUntil(
        Wake(), GetClock(), ms,
        [&] { return IsAbort() || (breakOnKey != 0 && KeysLen() >= 1) || waiting.Interrupted(); },
        kPlayStepMs);
    return 0;
}

int TagVirCall::RecordSilence(const char* file, int maxSeconds, int breakOnKey) {
    const std::string name = file ? file : "";
    // Created at once, so a file that cannot be written is reported before recording.
    std::FILE* out = std::fopen(platform::NativePath(name).c_str(), "wb");
    if (out == nullptr) return -2;
    std::fclose(out);
    keyPos = 0;
    platform::Clock& clock = GetClock();
    const uint32_t start = clock.TickCount();
    const uint32_t limit =
        maxSeconds > 0 ? static_cast<uint32_t>(maxSeconds) * 1000 : platform::WakeEvent::kForever;
    BlockingWait waiting(*this);
    bool stopped = false;
    platform::WaitUntil(
        Wake(), clock, limit,
        [&] {
            if (breakOnKey != 0 && KeysLen() >= 1) {
                WriteLog("Press key...");
                return stopped = true;
            }
            return stopped = IsAbort() || waiting.Interrupted();
        },
        kKeyPollMs);
    if (!stopped) WriteLog("Rec timeout...");
    const uint32_t elapsed = clock.TickCount() - start;
    const uint64_t bytes = static_cast<uint64_t>(elapsed) * kLinearBytesPerMs;
    const uint32_t length = bytes < UINT32_MAX - 64 ? static_cast<uint32_t>(bytes) : UINT32_MAX - 64;
    // Written in pieces: a recording of hours needs no buffer of its size.
    out = std::fopen(platform::NativePath(name).c_str(), "wb");
    if (out == nullptr) return -2;
    const std::string head =
        media::WaveHeaderBytes(media::HeaderFor(media::kVoiceLinear16, length, false));
    std::fwrite(head.data(), 1, head.size(), out);
    static const uint8_t kSilence[16384] = {};
    for (uint32_t left = length; left > 0;) {
        const uint32_t piece = left < sizeof kSilence ? left : sizeof kSilence;
        if (std::fwrite(kSilence, 1, piece, out) != piece) break;
        left -= piece;
    }
    std::fclose(out);
    return 0;
}

bool TagVirCall::TakeQueuedKeys(std::string& keys, size_t max, char endKey, bool takePartial) {
    bool complete = false;
    Keys().TakeScanned([&](std::string_view waiting) {
        keys.clear();
        size_t used = 0;
        while (used < waiting.size() && !complete) {
            const char key = waiting[used++];
            if (endKey != 0 && key == endKey) {
                complete = true;
            } else {
                keys.push_back(key);
                complete = keys.size() >= max;
            }
        }
        return complete || takePartial ? used : size_t{0};
    });
    return complete;
}

// Collects keys until the end key (not stored), maxLength keys (one when maxLength is 0
// or less), an inter-key time-out (SetKeyTime) or the overall time-out. The number of keys;
// -1 on the overall time-out, a hang-up or an abort.
int TagVirCall::GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
    keys.clear();
    const size_t max = maxLength > 0 ? static_cast<size_t>(maxLength) : 1;
    platform::Clock& clock = GetClock();
    const uint32_t start = clock.TickCount();
    uint32_t lastKey = start;
    const uint32_t overall = timeoutSeconds > 0 ? static_cast<uint32_t>(timeoutSeconds) * 1000
                                                : platform::WakeEvent::kForever;
    const uint32_t interKey = keyTime > 0 ? static_cast<uint32_t>(keyTime) * 1000 : 0;
    BlockingWait waiting(*this);
    enum class End { kNone, kComplete, kInterKey, kFailed } end = End::kNone;
    size_t seen = 0;
    platform::WaitUntil(
        Wake(), clock, overall,
        [&] {
            // The keys stay in the queue (and in the Keys cell) until the input is complete.
            if (TakeQueuedKeys(keys, max, endKey, false)) return (end = End::kComplete) == End::kComplete;
            const uint32_t now = clock.TickCount();
            if (keys.size() != seen) {
                seen = keys.size();
                lastKey = now;
            }
            if (interKey > 0 && !keys.empty() && now - lastKey >= interKey) {
                end = End::kInterKey;
                return true;
            }
            if (IsAbort() || waiting.Interrupted()) {
                end = End::kFailed;
                return true;
            }
            return false;
        },
        kKeyPollMs);
    // Ended without the end key or max keys: the keys so far are taken, as collected.
    if (end != End::kComplete) TakeQueuedKeys(keys, max, endKey, true);
    if (end == End::kComplete || end == End::kInterKey) return static_cast<int>(keys.size());
    return -1;
}

}  // namespace telephony
