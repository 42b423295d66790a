// The digital channel's keys, DTMF sending, stop, outgoing call loop and links, and the
// pacing of its media loops (Play, Record and GetKeys are the board channels' shared ones,
// dj_base_call.cpp). Every wait polls: it sleeps in short steps (waking at once when the
// abort flag is set) and tests the abort flag and the online state between them.
#include "telephony/board/dj_digit_call.h"

#include <cstring>


namespace telephony {
namespace {

constexpr uint32_t kConnectTimeoutMs = 45000;

// The digital channel's waits. All of them are the channel's documented timing (hence
// "Fixed"): scripts and far ends see it, so it is kept as it is.
//
// Reading keys: after each key read from the board, so that a burst of keys is read at
// the pace the board's DTMF detector delivers them.
constexpr uint32_t kFixedKeyReadGapMs = 50;
// SetKeys: how often the board is asked whether the DTMF it was given has gone out.
constexpr uint32_t kFixedSendKeysPollMs = 100;
// OutCall: how often a dial is checked while the far end has not answered, and again
// sooner after a busy answer (2) that may still turn into a connection.
constexpr uint32_t kFixedDialPollMs = 220;
constexpr uint32_t kFixedDialBusyPollMs = 120;
// LinkTo: lets the channel's own play stop before the switch changes; lets a destination's
// stopped play or recording end on the board; before the one retry of a failed join.
constexpr uint32_t kFixedLinkOwnStopMs = 50;
constexpr uint32_t kFixedLinkDestStopMs = 360;
constexpr uint32_t kFixedLinkRetryMs = 200;

// Play: a pass of 40 + 40 + 100 ms, so that a prompt's end and a key that breaks it are
// both seen within a fifth of a second; the end is looked at before the keys.
constexpr uint32_t kFixedPlayEndLookMs = 40;
constexpr uint32_t kFixedPlayKeysLookMs = 40;
constexpr uint32_t kFixedPlayPassRestMs = 100;
// Record: a pass of 220 ms, so that "#" stops a recording within a quarter of a second.
constexpr uint32_t kFixedRecordPassMs = 220;
// GetKeys: a pass of 65 ms while no new key comes (after a new key the board is asked again
// at once, for the rest of a burst).
constexpr uint32_t kFixedKeysPassMs = 65;

const TagDjBaseCall::KindRules kDigitalRules = [] {
    TagDjBaseCall::KindRules r;
    r.loops.presenceByHook = false;  // the SS1 call's online test
    r.loops.playBeforeEndTestMs = kFixedPlayEndLookMs;
    r.loops.playBeforeKeysMs = kFixedPlayKeysLookMs;
    r.loops.playAfterKeysMs = kFixedPlayPassRestMs;
    r.loops.logKeyBreak = true;
    r.loops.recordPassMs = kFixedRecordPassMs;
    r.loops.keysPassMs = kFixedKeysPassMs;
    r.loops.logKeys = true;
    r.logPlayInterrupted = true;
    r.stopBeforeLoopPlay = true;
    return r;
}();

}  // namespace

TagDjDigitCall::TagDjDigitCall(TagDjDigitDrive& board, int channel, int lineNo, std::string_view name)
    : TagDjBaseCall(board, channel, lineNo, name) {
    lineType = kLineDig;
    volume = {100, 100, 100};
}

const TagDjBaseCall::KindRules& TagDjDigitCall::Rules() const {
    return kDigitalRules;
}

// --- Keys ---

void TagDjDigitCall::TakeKeys() {
    IsOnline();
    bool any = false;
    for (;;) {
        int c = Board().Lib().Call(&BoardLibrary::DigitalNextKey, ChannelNo());
        bool key = c == '#' || c == '*' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd');
        if (!key) break;
        const char upper = static_cast<char>(c >= 'a' && c <= 'd' ? c - 'a' + 'A' : c);
        AppendKeys(std::string_view(&upper, 1));
        any = true;
        Nap(kFixedKeyReadGapMs);
    }
    if (any) LogDetail("Keys=[%s]", Keys().Waiting().c_str());
}

void TagDjDigitCall::ClearKeys() {
    TakeKeys();
    Keys().Clear();
    keyPos = 0;
    Board().Lib().Call(&BoardLibrary::DigitalClearKeys, ChannelNo());
}

int TagDjDigitCall::SetKeys(const char* keys) {
    Board().Lib().Call(&BoardLibrary::DigitalSendKeys, ChannelNo(), keys != nullptr ? keys : "");
    while (!IsAbort() && IsOnline() && Board().Lib().Call(&BoardLibrary::DigitalKeysSent, ChannelNo()) == 0) Nap(kFixedSendKeysPollMs);
    return 0;
}

// --- Play and record ---

int TagDjDigitCall::ChannelPlay(const std::string& file, int offset) {
    return Board().Lib().Call(&BoardLibrary::DigitalPlay, ChannelNo(), file.c_str(), offset, -1);
}
bool TagDjDigitCall::ChannelRecord(const char* file, int recPos, int byteLimit) {
    return Board().Lib().Call(&BoardLibrary::DigitalRecord, ChannelNo(), file, recPos, byteLimit) != 0;
}
int TagDjDigitCall::ChannelPlayVoice() {
    return Board().Lib().Call(&BoardLibrary::DigitalPlayVoice, ChannelNo());
}
int TagDjDigitCall::ChannelRecordVoice() {
    return Board().Lib().Call(&BoardLibrary::DigitalRecordVoice, ChannelNo());
}

// The board's media are stopped before a StartRecord file is converted, so that the
// conversion sees the whole recording.
void TagDjDigitCall::Stop() {
    StopCommon();
    {
        std::lock_guard<std::recursive_mutex> lock(BoardLock());
        const TagBoardLib& lib = Board().Lib();
        int ch = ChannelNo();
        if (lib.Call(&BoardLibrary::LinkedUserOfTrunk, ch) >= 0) lib.Call(&BoardLibrary::ClearLinkTrunkAndUserByTrunk, ch);
        if (lib.Call(&BoardLibrary::DigitalRecordVoice, ch) < 0) {
            int voice = lib.Call(&BoardLibrary::DigitalPlayVoice, ch);
            if (lib.Call(&BoardLibrary::IsFilePlay, voice) == 1) lib.Call(&BoardLibrary::DigitalStopPlay, ch);
            if (lib.Call(&BoardLibrary::IsIndexPlay, voice) == 1) {
                lib.Call(&BoardLibrary::DigitalStopIndexPlay, ch);
                lib.Call(&BoardLibrary::DigitalStopPlay, ch);
                lib.Call(&BoardLibrary::DigitalResetIndex, ch);
            }
        } else {
            lib.Call(&BoardLibrary::DigitalStopRecord, ch);
        }
    }
    playing = 0;
    recording = 0;
    if (recordPending && !recordFile.empty()) ConvertRecordingToWav(*this, recordFile);
    recordPending = 0;
    recordFile.clear();
}

// --- Numbers, call control ---

int TagDjDigitCall::GetCallerId(std::string& number) {
    number = callerNo;
    return static_cast<int>(number.size());
}

int TagDjDigitCall::GetCalleeId(std::string& number) {
    number = calleeNo;
    return static_cast<int>(number.size());
}

bool TagDjDigitCall::IsOnline() {
    return false;
}

void TagDjDigitCall::Service() {
    Board().Periodic();
    KeepLoopPlaying();
}

bool TagDjDigitCall::WaitIdle() {
    return true;
}

int TagDjDigitCall::OutCall(const char* number) {
    int r = Dial(number);
    Log("Dial(%s) : %d, conn=%d", number != nullptr ? number : "", r, State());
    if (r < 0) return r;
    dialWait = 1;
    uint32_t start = GetClock().TickCount();
    while (!IsAbort() && dialWait && State() == kCallDialling) {
        r = CheckDial();
        if (r != 0) {
            if (r != 2 || dialOn) {
                Log("CheckDial() : %d, conn=%d", r, State());
                break;
            }
            Nap(kFixedDialBusyPollMs);
        } else if (GetClock().TickCount() - start > kConnectTimeoutMs) {
            // A call nobody answered is a failure, not the 0 of a connected call.
            Log("Connect TimeOut");
            Hangup();
            r = -2;
            break;
        } else {
            Nap(kFixedDialPollMs);
        }
    }
    dialWait = 0;
    if (State() == kCallConnected) {
        Log("Connect OK");
        return 0;
    }
    return r;
}

// --- Links ---

int TagDjDigitCall::LinkTo(int destLine, int mode) {
    if (destLine < 0 || destLine >= Board().telCount) return -1;
    if (link.group < 0) {
        Stop();
        Nap(kFixedLinkOwnStopMs);
    }
    TagDjBaseCall* dest = Board().ChannelAt(destLine);
    if (dest != nullptr && dest != this && dest->StopForLink()) Nap(kFixedLinkDestStopMs);
    int r = link.Add(destLine, mode, false);
    if (r < 0) {
        Nap(kFixedLinkRetryMs);
        r = link.Add(destLine, mode, false);
    }
    Log("[%d] : LinkTo(%d, %d): %d", lineNo, destLine, mode, r);
    return r;
}

int TagDjDigitCall::ListenTo(int destLine, int mode) {
    Log("[%d] : ListenTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine == lineNo || destLine >= Board().telCount) return -1;
    if (Board().ConfGroupCount() <= 0) return -2;
    return link.Add(destLine, mode, true);
}

int TagDjDigitCall::UnlinkTo(int destLine, int mode) {
    Log("[%d] : UnlinkTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0) return -1;
    return link.Remove(destLine);
}

}  // namespace telephony
