// Playing through the computer's sound card and speaking through its speech engine, as
// every channel can: local play (PcPlay), loop play kept going by the key polls, and the
// speech of TxtSpeak. Players and speech objects come from the channel's SoundDevices;
// one that cannot be made or cannot open counts as a file that cannot be played.
#include "telephony/kv_call.h"

namespace telephony {

namespace {

constexpr uint32_t kPlayPollMs = 50;        // wait step of a waiting PcPlay
constexpr uint32_t kKeyBreakPauseMs = 200;  // pause after a key stopped the player
constexpr uint32_t kSpeechLeadMs = 1800;    // the engine reports its end only after this
constexpr uint32_t kSpeechPollMs = 30;
constexpr uint32_t kLoopBytesPerMs = 8;  // 8 kHz, 8 bits
constexpr int kNoSpeechEngine = -1;

}  // namespace

bool TagKvCall::OpenPlayer(const char* file, int startOffset) {
    if (file == nullptr) file = "";
    if (player_) {
        player_->Reopen(file, volume[kPlayLevel], startOffset);
    } else {
        player_ = devices_->NewWavePlay(file, volume[kPlayLevel], -1, startOffset);
    }
    if (player_ && player_->Status() == media::kWavePlayOk) return true;
    player_.reset();
    return false;
}

void TagKvCall::SleepUnlessAborted(uint32_t ms) {
    while (ms > 0 && !IsAbort()) {
        uint32_t step = ms < kPlayPollMs ? ms : kPlayPollMs;
        GetClock().SleepMs(step);
        ms -= step;
    }
}

int TagKvCall::Play(const char* file, int breakOnKey, int /*async*/) {
    Stop();
    return PcPlay(file, 0, 1, breakOnKey);
}

// Plays file on the sound card. With loop set, or wait clear, it returns at once and the
// sound goes on in the background; otherwise it waits for the end, for a key (with
// breakOnKey), for the abort flag, or for the call to drop.
int TagKvCall::PcPlay(const char* file, int loop, int wait, int breakOnKey) {
    if (!OpenPlayer(file, 0)) return -2;
    player_->SetLoop(loop != 0);
    if (loop != 0 || wait == 0) return 0;

    BlockingWait waiting(*this);
    while (!IsAbort() && player_ && !player_->IsFinished()) {
        if (breakOnKey != 0 && KeysLen() >= 1) {
            if (player_) player_->Stop();
            SleepUnlessAborted(kKeyBreakPauseMs);
        }
        if (waiting.Interrupted()) break;
        GetClock().SleepMs(kPlayPollMs);
    }
    return 0;
}

int TagKvCall::IsPcPlayEnd() {
    return (!player_ || player_->IsFinished()) ? 1 : 0;
}

int TagKvCall::StartLoopPlay(const char* file, int /*flag*/) {
    // Copied first: file may be loopFile itself.
    std::string path = file ? file : "";
    if (!OpenPlayer(path.c_str(), 0)) {
        loopActive = 0;  // nothing plays, so no loop runs
        return -2;
    }
    player_->SetLoop(false);
    loopFile = std::move(path);
    loopActive = 1;
    loopStart = GetClock().TickCount();
    loopOffset = 0;
    return 0;
}

// The base keeps a loop going: each key poll starts the loop file again once it ended.
// Then the number of keys waiting in the line's key queue.
int TagKvCall::KeysLen() {
    if (loopActive != 0 && IsPcPlayEnd() != 0) {
        std::string file = loopFile;
        StartLoopPlay(file.c_str(), 0);
    }
    return static_cast<int>(keys_.Length());
}

void TagKvCall::Stop() {
    if (loopActive != 0) {
        // Tick differences wrap in 32 bits like the tick count itself.
        uint32_t elapsed = GetClock().TickCount() - loopStart;
        loopOffset =
            static_cast<int>(static_cast<uint32_t>(loopOffset) + elapsed * kLoopBytesPerMs);
        loopActive = 0;
    }
    player_.reset();
}

int TagKvCall::ReLoopPlay() {
    if (loopActive != 0) return -1;
    if (loopFile.empty()) return -2;
    if (!OpenPlayer(loopFile.c_str(), loopOffset)) return -3;
    player_->SetLoop(false);
    loopStart = GetClock().TickCount();
    loopActive = 1;
    return loopOffset;
}

// Speaks through the computer's speech engine and waits until it is done. The engine
// needs a moment before it reports its end, hence the first fixed wait.
int TagKvCall::TxtSpeak(const char* text, int isFile, int isMarkup, int enabled) {
    if (enabled == 0) return -1;
    Stop();
    std::unique_ptr<media::TagTTS> speech = devices_->NewTTS();
    if (!speech) return kNoSpeechEngine;
    int result = speech->Speak(text ? text : "", isFile != 0, isMarkup != 0);
    if (result == 0) {
        BlockingWait waiting(*this);
        if (waiting.Sleep(kSpeechLeadMs, kPlayPollMs)) {
            while (speech->IsSpeaking() && !waiting.Interrupted())
                GetClock().SleepMs(kSpeechPollMs);
        }
    }
    return result;
}

}  // namespace telephony
