// The channel: one `TagKvCall` per line, through which the line's interpreter and its
// telephony built-ins reach the telephone. Each line type derives its own channel from
// it (virtual lines, board channels, SS1 channels) and overrides the operations it
// provides; every other operation keeps the base behaviour defined here, which answers
// at once with a fixed result. The base also implements what every channel shares:
// sound-card play and loop play, speaking through the computer's speech engine, the
// online test with its talk-time limit, and the channel's log lines.
//
// The operations, in slot order, are listed once in kv_call_operations.h.
//
// Threads. A channel belongs to its line's script thread. Other threads only set the
// abort flag (the host, the interpreter), read the state, the talk start and the blocked
// word (the host, the main window, the monitor), and call link operations of a linked
// line. Those fields are atomics, read and written with relaxed order; every other field
// is the script thread's. A change of the abort flag or of the state notifies the
// channel's wake event, on which the script thread sleeps while it waits.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/line_channel.h"
#include "media/sound_devices.h"
#include "platform/clock.h"
#include "platform/wake_event.h"
#include "telephony/key_queue.h"
#include "telephony/kv_call_operations.h"

namespace engine {
class TagTelBasic;
}

namespace telephony {

class TagKvCard;

using enum engine::CallState;

// Line type codes (the channel's line type byte).
enum LineType : uint8_t {
    kLineVir = 0,  // virtual line
    kLineAEx = 1,  // analog external trunk
    kLineAIn = 2,  // analog internal (user) line
    kLineRec = 3,  // recording line
    kLineDig = 4,  // digital trunk channel
    kLineH323 = 5,
    kLineSip = 6,
    kLineVoip = 7,
    kLineFax = 8,
};

// One entry of a channel's tone table: the tone code and nine parameters.
struct TagSignalTone {
    int code = 0;
    std::array<int, 9> para{};
};

// Tone table: tone code to definition, in code order.
using TagCfgTones = std::map<int, TagSignalTone>;

// Argument types of the instant-message and SIP placeholders.
using ImReqFields = std::array<const char*, 8>;
using ImFileSendOutputs = std::array<std::string, 5>;
using ImFileRecvOutputs = std::array<std::string, 6>;
// A routine a SIP stack would call with the fields of a notification. No channel of this
// system has a SIP stack, so none ever calls it.
using SipNotifyRoutine = std::function<int(const std::vector<std::string>& fields)>;

class TagKvCall : public engine::LineChannel, private KeyQueue::Watcher {
  public:
#define KV_CALL_DECLARE_OP(result, name, params) virtual result name params;
#define KV_CALL_DECLARE_DTOR() virtual ~TagKvCall();
    KV_CALL_OPERATIONS(KV_CALL_DECLARE_OP, KV_CALL_DECLARE_DTOR)
#undef KV_CALL_DECLARE_OP
#undef KV_CALL_DECLARE_DTOR

    TagKvCall(const TagKvCall&) = delete;
    TagKvCall& operator=(const TagKvCall&) = delete;

    // --- Fields shared with other threads (atomic, relaxed) ---

    int64_t TalkStart() const {
        return talkStart_.load(std::memory_order_relaxed);
    }
    void SetTalkStart(int64_t seconds) {
        talkStart_.store(seconds, std::memory_order_relaxed);
    }
    int Blocked() const {
        return blocked_.load(std::memory_order_relaxed);
    }
    // The trunk's blocked word, kept by the board channel (0: not blocked).
    void SetBlocked(int word) {
        blocked_.store(word, std::memory_order_relaxed);
    }
    TagKvCall* Linked() const {
        return linked_.load(std::memory_order_relaxed);
    }
    void SetLinked(TagKvCall* call) {
        linked_.store(call, std::memory_order_relaxed);
    }

    // --- Keys ---

    // Where received DTMF keys enter the line, from any thread (the board's key polls, the
    // operator's key box, a signalling thread): appends them to the line's key queue (as
    // many as keep it at kMaxKeys) and wakes the script if it waits. Returns how many keys
    // were appended.
    int AppendKeys(std::string_view keys);
    // The line's key queue: the keys received and not yet taken by the script. GetKeys,
    // KeysLen, ClearKeys and the local-keys built-ins take from it and clear it; the
    // monitor is told of every change and shows it in the line's Keys cell.
    KeyQueue& Keys() { return keys_; }
    const KeyQueue& Keys() const { return keys_; }

    // --- Sound devices ---

    // The devices must outlive the channel (or be replaced before they go).
    void SetSoundDevices(media::SoundDevices& devices) {
        devices_ = &devices;
    }

    // --- Small setters of the per-line settings that are not operations ---

    void SetName(std::string_view text);  // keeps at most kMaxName characters
    void SetTone(const TagSignalTone& tone) {
        tones[tone.code] = tone;
    }
    void ClearTones() {
        tones.clear();
    }

    // Ends a blocking wait of the channel early: when the abort flag is set, or when the
    // call, connected at an earlier check of the same wait, is found offline by IsOnline
    // (so a hang-up ends the wait, while a wait begun without a call is not cut short by
    // there being no call). Polling calls IsOnline, which enforces the talk-time limit.
    class BlockingWait {
      public:
        explicit BlockingWait(TagKvCall& call)
            : call_(call), wasOnline_(call.State() == kCallConnected) {}

        // True when the wait must end now.
        bool Interrupted();

        // Sleeps ms, polling at least every stepMs and whenever the wake event is
        // notified. false when the wait was interrupted (before the time was up), true
        // when the time has passed.
        bool Sleep(uint32_t ms, uint32_t stepMs);

      private:
        TagKvCall& call_;
        bool wasOnline_;
    };

    static constexpr size_t kMaxName = 80;
    static constexpr size_t kMaxKeys = 1024;  // the most keys AppendKeys lets wait
    static constexpr size_t kMaxSigRawData = 300;
    static constexpr int kMaxLevel = 2;   // volume levels 0..2
    static constexpr int kPlayLevel = 1;  // the volume level of sound-card play

    // --- The script thread's fields (in the documented order, less the shared ones) ---

    std::string name;  // the line's display name, at most kMaxName characters
    int prevState = kCallIdle;  // the state seen by the last online test
    int maxTalkTime = 0;        // seconds; 0 = no limit
    uint8_t nobkringAns = 0;
    std::array<int, kMaxLevel + 1> volume{100, 100, 100};
    uint8_t closed = 0;
    uint8_t breakOnKey = 1;
    int keyPos = 0;
    int keyTime = 0;         // inter-key time-out, seconds; 0 = none
    int dialFailedMode = 0;  // 1: a failed outgoing call sets the state to 11
    TagKvCard* card = nullptr;
    // Loop play: the file, whether it plays, its start tick and the bytes played before
    // (8 bytes per ms of 8 kHz 8-bit audio).
    uint8_t loopActive = 0;
    std::string loopFile;
    uint32_t loopStart = 0;
    int loopOffset = 0;
    std::string callerIdOut;  // caller number presented on outgoing calls
    std::array<std::string, 2> subAddr;
    int acmBci1 = 0;
    int acmBci2 = 0;
    int causeId = 0;
    std::string firstCalleeId;
    int firstCalleeValue = 0;
    TagCfgTones tones;
    int dialOn = 0;
    int dialOnValue = 0;
    std::array<uint8_t, kMaxSigRawData> sigRawData{};  // sent with the next outgoing call
    int sigRawLen = 0;
    int sigRawRecvLen = 0;  // raw signalling bytes received
    int mediaChannel = 0;   // external media channel, 0 when none
    int callType = 0;
    int hangupCause = 0;
    int recPos = 0;  // handed to the board when recording starts
    int lastExitConf = 0;
    std::array<int, 2> sigPara{-1, -1};
    int ttsEngine = 0;  // speech engine chosen for the line

  protected:
    // A channel of line lineNo made by card, named text. Status 0, idle.
    TagKvCall(TagKvCard* card, int lineNo, std::string_view text);

    // The sound-card player of local play, or null.
    media::TagWavePlay* Player() const {
        return player_.get();
    }
    // Where the channel's players, recorders and wave devices come from.
    media::SoundDevices& Devices() const {
        return *devices_;
    }

  private:
    // Opens the sound-card player on file, from startOffset bytes into its sound data at
    // the play volume, reusing the player when there is one. false (and no player) when
    // it could not open.
    bool OpenPlayer(const char* file, int startOffset);
    // Sleeps ms in short steps while the abort flag is clear.
    void SleepUnlessAborted(uint32_t ms);
    // Passes each change of the key queue to the line events (the monitor's Keys cell).
    void KeysChanged(std::string_view waiting, std::string_view taken) override;

    std::atomic<int> blocked_{0};
    std::atomic<int64_t> talkStart_{0};  // seconds since the epoch
    std::atomic<TagKvCall*> linked_{nullptr};
    std::unique_ptr<media::TagWavePlay> player_;
    media::SoundDevices* devices_;
    KeyQueue keys_;
};

// The channel of an interpreter instance (every channel of this system is a TagKvCall),
// or null when it has none.
TagKvCall* KvCallOf(engine::TagTelBasic& instance);

// The names of the channel operations in slot order ("~TagKvCall" last).
#define KV_CALL_NAME_OP(result, name, params) #name,
#define KV_CALL_NAME_DTOR() "~TagKvCall",
inline constexpr const char* kKvCallOperationNames[] = {
    KV_CALL_OPERATIONS(KV_CALL_NAME_OP, KV_CALL_NAME_DTOR)};
#undef KV_CALL_NAME_OP
#undef KV_CALL_NAME_DTOR

inline constexpr size_t kKvCallOperationCount = std::size(kKvCallOperationNames);

}  // namespace telephony
