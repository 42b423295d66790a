// The analog channel: media and keys with the analog ordinals, calls out on a trunk, ringing
// an extension with caller display, the hook of an extension, links.
#include "telephony/board/dj_user_call.h"

#include <cstring>

#include "platform/local_time.h"
#include "telephony/board/dj_digit_call.h"

namespace telephony {
namespace {

constexpr uint32_t kConnectTimeoutMs = 45000;

// The analog channel's waits. All of them are the channel's documented timing (hence
// "Fixed"): the extensions and trunks on the other side see it, so it is kept as it is.
//
// The online test: one short step per look, so that the loops that call it pace a loop
// play and the hook.
constexpr uint32_t kFixedOnlineStepMs = 20;
// OutCall on a trunk: on hook long enough for the exchange to see it; the dial tone to come;
// how often the board is asked whether the dialling is done.
constexpr uint32_t kFixedTrunkOnHookMs = 450;
constexpr uint32_t kFixedDialToneMs = 2000;
constexpr uint32_t kFixedDialDonePollMs = 120;
// MakeRing with caller display: 15 steps of 100 ms of ringing before the FSK message (the
// first ring), and how often the FSK sender is asked whether the message went out.
constexpr int kFixedRingLeadSteps = 15;
constexpr uint32_t kFixedRingLeadStepMs = 100;
constexpr uint32_t kFixedFskPollMs = 70;
// LinkTo: lets a destination's stopped play or recording end on the board.
constexpr uint32_t kFixedLinkDestStopMs = 150;

// Play: a pass of 220 ms after the end and key tests (the online test of each pass keeps a
// loop playing), so a key breaks a prompt within a quarter of a second.
constexpr uint32_t kFixedPlayPassMs = 220;
// Record: a pass of 200 ms, so that "#" stops a recording within a fifth of a second.
constexpr uint32_t kFixedRecordPassMs = 200;
// GetKeys: a pass of 130 ms; after a new key 100 ms more, so that the rest of a burst of
// keys arrives before the inter-key clock restarts.
constexpr uint32_t kFixedKeysPassMs = 130;
constexpr uint32_t kFixedKeysBurstMs = 100;

const TagDjBaseCall::KindRules kAnalogRules = [] {
    TagDjBaseCall::KindRules r;
    r.loops.presenceByHook = true;  // the hook (an extension) or the trunk's state
    r.loops.playOnlineEachPass = true;
    r.loops.playAfterKeysMs = kFixedPlayPassMs;
    r.loops.recordPassMs = kFixedRecordPassMs;
    r.loops.keysNewKeySettleMs = kFixedKeysBurstMs;
    r.loops.keysPassMs = kFixedKeysPassMs;
    r.loops.keysPassAfterNewKey = true;
    r.logEndPlay = true;
    r.recordAnswersConversion = true;
    return r;
}();

}  // namespace

const TagDjBaseCall::KindRules& TagDjUserCall::Rules() const {
    return kAnalogRules;
}

TagDjUserCall::TagDjUserCall(TagDjDigitDrive& board, int boardIndex, int lineNo, std::string_view name)
    : TagDjBaseCall(board, boardIndex, lineNo, name), kind_(board.AnalogKindOf(boardIndex - board.DigitalCount())) {
    if (kind_ == kDjUserLine) lineType = kLineAIn;
    if (kind_ == kDjTrunk) lineType = kLineAEx;
    SetBlocked(0);
}

std::string TagDjUserCall::CallerDisplayMessage(int month, int day, int hour, int minute, const char* text) {
    char head[16];
    std::snprintf(head, sizeof head, "%02d%02d%02d%02d", month % 100, day % 100, hour % 100, minute % 100);
    std::string body = std::string(head) + (text != nullptr ? text : "");
    if (body.size() > 255) body.resize(255);
    std::string msg;
    msg += static_cast<char>(0x04);
    msg += static_cast<char>(body.size());
    msg += body;
    unsigned sum = 0;
    for (unsigned char c : msg) sum += c;
    msg += static_cast<char>((256 - (sum & 0xFF)) & 0xFF);
    return msg;
}

// --- Keys ---

void TagDjUserCall::TakeKeys() {
    bool any = false;
    for (;;) {
        int c = Board().Lib().Call(&BoardLibrary::AnalogNextKey, ChannelNo());
        if (!(c == '#' || c == '*' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'D'))) break;
        char key = static_cast<char>(c);
        AppendKeys(std::string_view(&key, 1));
        any = true;
    }
    if (any) LogDetail("Keys=[%s]", Keys().Waiting().c_str());
}

void TagDjUserCall::ClearKeys() {
    Keys().Clear();
    keyPos = 0;
    Board().Lib().Call(&BoardLibrary::AnalogClearKeys, ChannelNo());
}

// --- Media ---

int TagDjUserCall::ChannelPlay(const std::string& file, int offset) {
    return Board().Lib().Call(&BoardLibrary::AnalogPlay, ChannelNo(), file.c_str(), offset, -1);
}
bool TagDjUserCall::ChannelRecord(const char* file, int recPos, int byteLimit) {
    return Board().Lib().Call(&BoardLibrary::AnalogRecord, ChannelNo(), file, recPos, byteLimit) >= 0;
}
int TagDjUserCall::ChannelPlayVoice() {
    return Board().Lib().Call(&BoardLibrary::AnalogPlayVoice, ChannelNo());
}
int TagDjUserCall::ChannelRecordVoice() {
    return Board().Lib().Call(&BoardLibrary::AnalogRecordVoice, ChannelNo());
}

void TagDjUserCall::Stop() {
    StopCommon();
    {
        std::lock_guard<std::recursive_mutex> lock(BoardLock());
        const TagBoardLib& lib = Board().Lib();
        if (IsUserLine()) lib.Call(&BoardLibrary::StopRing, ChannelNo());
        if (playing) lib.Call(&BoardLibrary::AnalogStopPlay, ChannelNo());
        if (recording) lib.Call(&BoardLibrary::AnalogStopRecord, ChannelNo());
    }
    if (recordPending && !recordFile.empty()) ConvertRecordingToWav(*this, recordFile);
    recordPending = 0;
    recordFile.clear();
    playing = 0;
    recording = 0;
}

// --- Calls ---

void TagDjUserCall::Hangup() {
    Stop();
    SetState(kCallReleased);
    if (kind_ == kDjTrunk) Board().Lib().Call(&BoardLibrary::AnalogOnHook, ChannelNo());
}

int TagDjUserCall::OutCall(const char* number) {
    if (kind_ != kDjTrunk) {
        Hangup();
        return -1;
    }
    const TagBoardLib& lib = Board().Lib();
    lib.Call(&BoardLibrary::AnalogOnHook, ChannelNo());
    Nap(kFixedTrunkOnHookMs);
    lib.Call(&BoardLibrary::AnalogOffHook, ChannelNo());
    SetState(kCallDialling);
    Nap(kFixedDialToneMs);
    if (lib.Call(&BoardLibrary::AnalogStartDial, ChannelNo(), number != nullptr ? number : "") <= 0) {
        Hangup();
        return -1;
    }
    uint32_t start = GetClock().TickCount();
    while (!IsAbort() && GetClock().TickCount() - start < kConnectTimeoutMs) {
        if (lib.Call(&BoardLibrary::AnalogDialDone, ChannelNo()) != 0) {
            lib.Call(&BoardLibrary::AnalogStopPlay, ChannelNo());
            SetState(kCallConnected);
            break;
        }
        KeepLoopPlaying();
        Nap(kFixedDialDonePollMs);
    }
    int s = State();
    if (s == kCallConnected) {
        Log("Connect OK");
        return 0;
    }
    if (s == kCallReleased || s == kCallDialFailed || s == 5) {
        Log("Connect Failed");
        return -3;
    }
    if (s != kCallDialling) return -4;
    Hangup();
    Log("Connect Failed, TimeOut");
    return -2;
}

int TagDjUserCall::GetHookState() {
    if (kind_ != kDjUserLine) return State() == kCallConnected ? 1 : 0;
    int hook = Board().Lib().Call(&BoardLibrary::HookState, ChannelNo());
    int derived = hook != 0 ? kCallConnected : kCallReleased;
    if (derived != State()) {
        Log("%s", hook != 0 ? "Off" : "On");
        ClearKeys();
        SetState(derived);
    }
    return hook;
}

bool TagDjUserCall::IsOnline() {
    KeepLoopPlaying();
    TagKvCall::IsOnline();
    Nap(kFixedOnlineStepMs);
    if (kind_ == kDjUserLine) return GetHookState() != 0;
    return State() == kCallConnected;
}

int TagDjUserCall::MakeRing(const char* text) {
    if (kind_ != kDjUserLine) return 0;
    const TagBoardLib& lib = Board().Lib();
    if (lib.Call(&BoardLibrary::HookState, ChannelNo()) != 0) return 0;
    Log("DJUser_StartRing(): %d", lib.Call(&BoardLibrary::StartRing, ChannelNo()));
    if (text != nullptr && *text != 0) {
        for (int i = 0; i < kFixedRingLeadSteps && !IsAbort(); ++i) {
            KeepLoopPlaying();
            Nap(kFixedRingLeadStepMs);
        }
        platform::LocalTime t = platform::LocalTimeNow();
        std::string msg = CallerDisplayMessage(t.month, t.day, t.hour, t.minute, text);
        int r = lib.Fsk(&FskLibrary::FskSend, ChannelNo(), reinterpret_cast<const unsigned char*>(msg.data()),
                        static_cast<int>(msg.size()), 1);
        if (r < 0) {
            Log("DJFsk_SendFSK('%s') : %d", text, r);
        } else {
            for (int i = 0; i < 50 && lib.Fsk(&FskLibrary::FskSent, ChannelNo(), 1) == 0; ++i) Nap(kFixedFskPollMs);
            lib.Fsk(&FskLibrary::FskEnd, ChannelNo(), 1);
        }
    }
    SetState(kCallDialling);
    return 0;
}

// --- Links ---

int TagDjUserCall::LinkTo(int destLine, int mode) {
    Log("[%d] : LinkTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine >= Board().telCount) return -1;
    TagDjBaseCall* dest = Board().ChannelAt(destLine);
    if (dest != nullptr && dest != this) dest->StopForLink();
    Nap(kFixedLinkDestStopMs);
    return link.Add(destLine, mode, false);
}

int TagDjUserCall::ListenTo(int destLine, int mode) {
    Log("[%d] : ListenTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine == lineNo || destLine >= Board().telCount) return -1;
    return link.Add(destLine, mode, true);
}

int TagDjUserCall::UnlinkTo(int destLine, int mode) {
    Log("[%d] : UnlinkTo(%d, %d)", lineNo, destLine, mode);
    if (destLine < 0 || destLine >= Board().telCount) return -1;
    return link.Remove(destLine);
}

}  // namespace telephony
