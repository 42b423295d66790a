// The virtual line's channel: recording from the sound card's microphone.
#include "telephony/vir_call.h"

namespace telephony {

namespace {

constexpr uint32_t kRecordPollMs = 30;

}  // namespace

TagVirCall::TagVirCall(TagKvCard* card, int lineNo, std::string_view name)
    : TagKvCall(card, lineNo, name), ownLineNo(lineNo), media_(&NullMediaChannels()) {
    lineType = kLineVir;
}

TagVirCall::~TagVirCall() {
    Stop();
    // The devices' notices reach into this object: they must end before it goes.
    if (capture_ || playback_) EndRtp();
}

// Records from the sound card into file until max seconds have passed (when above 0), a
// key is typed (with breakOnKey), the abort flag is set or the call drops.
int TagVirCall::Record(const char* file, int maxSeconds, int breakOnKey) {
    std::unique_ptr<media::TagWaveRecord> recorder = Devices().NewWaveRecord(file ? file : "", -1);
    if (!recorder) return RecordSilence(file, maxSeconds, breakOnKey);
    if (recorder->Status() != 0) return -2;
    keyPos = 0;
    int started = recorder->Start();
    if (started < 0) {
        // Nothing is being recorded: say so instead of reporting a recording.
        recorder->Close();
        return started;
    }
    platform::Clock& clock = GetClock();
    const uint32_t start = clock.TickCount();
    const int64_t limitMs = static_cast<int64_t>(maxSeconds) * 1000;
    BlockingWait waiting(*this);
    while (!IsAbort() && !recorder->IsDone()) {
        if (limitMs > 0 && static_cast<int64_t>(clock.TickCount() - start) > limitMs) {
            WriteLog("Rec timeout...");
            recorder->Stop();
            break;
        }
        if (breakOnKey != 0 && KeysLen() >= 1) {
            WriteLog("Press key...");
            recorder->Stop();
            break;
        }
        if (waiting.Interrupted()) break;
        clock.SleepMs(kRecordPollMs);
    }
    recorder->Close();
    return 0;
}

}  // namespace telephony
