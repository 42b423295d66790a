// The SS1 driver and channel: incoming calls (WaitRing, IsRings), outgoing calls (Dial,
// CheckDial), the online test that notices the far end's release, and Hangup.
#include "telephony/board/dj_ss1.h"

#include "telephony/board/board_log.h"
#include "telephony/board/dj_user_call.h"

namespace telephony {
namespace {

constexpr uint32_t kIdleWaitMs = 40000;

// The SS1 channel's waits, all of them its documented timing (hence "Fixed"):
// how often the numbers of a new call are read until the state settles;
constexpr uint32_t kFixedNumbersPollMs = 150;
// how often a line waiting for a call looks at a board that cannot wake it;
constexpr uint32_t kFixedRingPollMs = 180;
// lets the board turn the channel round for an outgoing call before it dials;
constexpr uint32_t kFixedDirectionSettleMs = 350;
// how often the channel is looked at while it waits to become free for a dial.
constexpr uint32_t kFixedIdlePollMs = 120;

}  // namespace

TagDjSs1Drive::TagDjSs1Drive(std::shared_ptr<BoardLibrary> board, std::shared_ptr<FskLibrary> fsk,
                             platform::Clock& clock)
    : TagDjDigitDrive(std::move(board), std::move(fsk), clock) {
    BoardLog("TagDjSs1Drive End.");
}

TagDjSs1Drive::~TagDjSs1Drive() {
    BoardLog("TagDjSs1Drive Closed.");
}

std::unique_ptr<TagTelLine> TagDjSs1Drive::MakeLine(int index, int lineNo) {
    if (index < 0 || index >= telCount) return nullptr;
    std::string name;
    LineName(index, name);
    std::unique_ptr<TagDjBaseCall> call;
    if (index < DigitalCount()) call = std::make_unique<TagDjSs1Call>(*this, index, lineNo, name);
    else call = std::make_unique<TagDjUserCall>(*this, index, lineNo, name);
    SetChannel(index, call.get());
    call->SetName(name);
    return std::make_unique<TagTelLine>(lineNo, name, this, std::move(call));
}

TagDjSs1Call::TagDjSs1Call(TagDjDigitDrive& board, int channel, int lineNo, std::string_view name)
    : TagDjDigitCall(board, channel, lineNo, name) {}

// The channel's blocked word follows the board: 1 while the channel is blocked (BLK!).
void TagDjSs1Call::PollState() {
    int s = Board().Lib().Call(&BoardLibrary::Ss1State, ChannelNo());
    if (s != ss1StateSeen) {
        Log("chState=%d", s);
        SetBlocked(s == kSs1Blocked ? 1 : 0);
    }
    ss1StateSeen = s;
}

// Reads the numbers until the state has settled. The board keeps the call while the
// numbers arrive; a call that goes away meanwhile, or a script being stopped, ends the
// reading too, so it cannot hold the line.
void TagDjSs1Call::ReadNumbers() {
    const TagBoardLib& lib = Board().Lib();
    int ch = ChannelNo();
    for (;;) {
        int s = lib.Call(&BoardLibrary::Ss1State, ch);
        char number[kMaxNumber + 1];
        lib.Call(&BoardLibrary::CalleeNumber, ch, number, static_cast<int>(sizeof number));
        calleeNo = number;
        lib.Call(&BoardLibrary::CallerNumber, ch, number, static_cast<int>(sizeof number));
        callerNo = number;
        if (Ss1Settled(s) || IsAbort() || lib.Call(&BoardLibrary::InCall, ch) == 0) break;
        Nap(kFixedNumbersPollMs);
    }
}

void TagDjSs1Call::SetDirection(int outgoing) {
    if (direction == outgoing) return;
    Board().Lib().Call(&BoardLibrary::SetDirection, ChannelNo(), outgoing);
    direction = outgoing;
}

bool TagDjSs1Call::IsOnline() {
    Service();
    TagKvCall::IsOnline();
    PollState();
    const TagBoardLib& lib = Board().Lib();
    if (lib.Call(&BoardLibrary::InCall, ChannelNo()) != 0 && lib.Call(&BoardLibrary::Released, ChannelNo()) != 1)
        return true;
    if (State() == kCallConnected) Hangup();
    return false;
}

int TagDjSs1Call::WaitRing(int seconds) {
    ClearKeys();
    if (seconds <= 0) return -1;
    callerNo.clear();
    calleeNo.clear();
    SetDirection(0);
    while (!IsAbort()) {
        if (IsOnline()) {
            ReadNumbers();
            SetState(kCallConnected);
            SetTalkStart(GetClock().Now());
            break;
        }
        Nap(IdleStep(kFixedRingPollMs));
    }
    ClearKeys();
    return 0;
}

int TagDjSs1Call::IsRings(int mode) {
    if (mode <= 0) return 0;
    SetDirection(0);
    if (!IsOnline()) return 0;
    ReadNumbers();
    ClearKeys();
    SetState(kCallConnected);
    SetTalkStart(GetClock().Now());
    return 1;
}

int TagDjSs1Call::SetCharge(int flag) {
    chargeFlag = static_cast<uint8_t>(flag);
    return flag;
}

int TagDjSs1Call::Dial(const char* number) {
    SetState(kCallDialling);
    ss1Dialling = 1;
    if (direction != 1) {
        SetDirection(1);
        Nap(kFixedDirectionSettleMs);
    }
    if (WaitIdle()) {
        SetState(kCallDialling);
        ClearKeys();
        SetState(kCallDialling);
        const char* callee = number != nullptr ? number : "";
        int r = Board().Lib().Call(&BoardLibrary::StartDial, ChannelNo(), callee, callerIdOut.c_str());
        Log("DJTrk_StartDial('%s' -> '%s'): %d\n", callerIdOut.c_str(), callee, r);
        if (r > 0) return 0;
    }
    Hangup();
    return -1;
}

int TagDjSs1Call::CheckDial() {
    if (State() == kCallConnected) return 1;
    if (State() != kCallDialling) return -3;
    Service();
    PollState();
    int progress = Board().Lib().Call(&BoardLibrary::DialProgress, ChannelNo());
    const char* failure;
    switch (progress) {
        case kDialStarting:
        case kDialSending:
        case kDialWaitAnswer:
            return 0;
        case kDialConnected:
            SetState(kCallConnected);
            SetTalkStart(GetClock().Now());
            Log("Connected.");
            return 1;
        case kDialBusy:
            failure = "DS_Busy.";
            break;
        case kDialLineError:
            failure = "DS_LineError.";
            break;
        case kDialNoUser:
            failure = "DS_NoUser.";
            break;
        default:
            failure = "Dial: Other Err.";
            break;
    }
    SetState(kCallDialFailed);
    Log("%s", failure);
    Hangup();
    return progress == kDialLineError ? -1 : -3;
}

void TagDjSs1Call::Hangup() {
    PollState();
    Stop();
    Stop();
    Board().Lib().Call(&BoardLibrary::Release, ChannelNo());
    PollState();
    ss1Dialling = 0;
    int s = State();
    if (s != kCallReleased && s != kCallDialFailedToState && s != kCallIdle && s != kCallDisconnHandled)
        SetState(kCallReleased);
}

bool TagDjSs1Call::WaitIdle() {
    uint32_t start = GetClock().TickCount();
    while (!IsAbort() && GetClock().TickCount() - start < kIdleWaitMs) {
        IsOnline();
        if (ss1StateSeen == kSs1Free) return true;
        Nap(kFixedIdlePollMs);
    }
    return false;
}

}  // namespace telephony
