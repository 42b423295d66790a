// The waiting loops of a channel's media, written once for every channel that plays,
// records and collects keys by polling what lies underneath: play until the sound ends or a
// key breaks it, record until the recording ends or "#" stops it, and collect keys for
// GetKeys up to the end key, the length or a time-out. A channel gives the loops its media
// (`LoopMedia`: the end tests, reading received keys, sleeping) and its pacing
// (`LoopPacing`: which test says the call is still there, and every wait, each with its
// reason where the channel defines it). The board's digital and analog channels use them;
// a channel with its own media underneath (a SIP line's, say) implements `LoopMedia` and
// picks its pacing.
//
// Threads. The loops run on the line's thread, like the channel operations that call them.
#pragma once

#include <cstdint>
#include <string>

#include "telephony/kv_call.h"

namespace telephony {

// What lies under a channel's media loops.
class LoopMedia {
  public:
    // Whether the play started by the channel, or its recording, has ended.
    virtual bool PlayEnded() = 0;
    virtual bool RecordEnded() = 0;
    // Reads the keys the media received into the line's key queue (AppendKeys).
    virtual void TakeKeys() = 0;
    // Sleeps ms (nothing for 0), waking early when the channel is aborted.
    virtual void Nap(uint32_t ms) = 0;

  protected:
    ~LoopMedia() = default;
};

// How a channel's loops look at their media. Every wait is in milliseconds; 0 skips it.
struct LoopPacing {
    // The call is there while the hook test (GetHookState) says so, instead of IsOnline.
    bool presenceByHook = false;

    // Play, each pass: wait, IsOnline (when set), end test, wait, keys, wait.
    uint32_t playBeforeEndTestMs = 0;
    bool playOnlineEachPass = false;
    uint32_t playBeforeKeysMs = 0;
    uint32_t playAfterKeysMs = 0;
    bool logKeyBreak = false;  // "Keys()" when a key breaks the play

    // Record, each pass: presence, keys, "#" test, end test, wait.
    uint32_t recordPassMs = 0;

    // GetKeys, each pass: keys, scan, presence (then IsOnline when presenceByHook), time-outs;
    // then, when a new key came, wait keysNewKeySettleMs and restart the inter-key clock;
    // wait keysPassMs (with keysPassAfterNewKey also after a new key).
    uint32_t keysNewKeySettleMs = 0;
    uint32_t keysPassMs = 0;
    bool keysPassAfterNewKey = false;
    bool logKeys = false;  // "GetKeys('...'), len=%d." and "GetKeys() timeout"
};

class MediaLoops {
  public:
    MediaLoops(TagKvCall& call, LoopMedia& media, const LoopPacing& pacing)
        : call_(call), media_(media), pacing_(pacing) {}

    // Waits for a started play: 1 when it ended, 0 when a key broke it (with breakOnKey) or
    // the call ended or the channel was aborted first. The caller stops the play.
    int Play(int breakOnKey);
    // Waits for a started recording: 1 when it ended, 0 when "#" stopped it (with
    // breakOnHash; the recording is then stopped and given up to 900 ms to end), -1 when
    // the call ended, 0 when the channel was aborted. The caller stops the recording.
    int Record(int breakOnHash);
    // GetKeys: the keys up to the end key or maxLength keys (all the queue may hold when 0
    // or less), or -1 on the inter-key or overall time-out (keys then gets what waited, and
    // the keys are cleared), on the end of the call or an abort.
    int CollectKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey);

    // The time "#" leaves a stopped recording to end, and the steps it is looked at in.
    static constexpr uint32_t kRecordStopWaitMs = 900;
    static constexpr uint32_t kRecordStopStepMs = 100;
    static constexpr uint32_t kRecordStopOnlineMs = 80;

  private:
    bool CallPresent();

    TagKvCall& call_;
    LoopMedia& media_;
    const LoopPacing& pacing_;
};

// Scans waiting keys for GetKeys: copies keys to out until maxLength keys (all of them when
// 0 or less) or a terminator ("#" always when an end key is set; "*" and "." both for an end
// key of "*" or "."; else the end key itself; a terminator other than "#" is copied). true
// when the input is complete; scanned then holds how many keys it took.
bool ScanKeys(std::string_view buffer, int maxLength, char endKey, std::string& out, size_t& scanned);

}  // namespace telephony
