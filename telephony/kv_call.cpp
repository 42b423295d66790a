// The base behaviour of every channel operation that answers at once: settings that are
// only stored, call control defaults, the online test with the talk-time limit, and the
// placeholders of the SIP, instant-message and SIP-conference stack this system does not
// contain. Sound-card play, loop play and speech are in kv_call_play.cpp; the log lines
// in kv_call_log.cpp.
#include "telephony/kv_call.h"

#include "engine/tag_tel_basic.h"
#include "telephony/line_events.h"

#include <cstring>

namespace telephony {

// Every channel starts on the local sound devices until SetSoundDevices replaces them.
TagKvCall::TagKvCall(TagKvCard* card, int lineNo, std::string_view text)
    : LineChannel(lineNo, platform::SystemClock()),
      card(card),
      devices_(&media::LocalSoundDevices()) {
    SetName(text);
    // The watcher is set in the constructor, before any thread can append, as SetWatcher requires.
    // Every queue change then reaches KeysChanged below.
    keys_.SetWatcher(this);
}

TagKvCall::~TagKvCall() = default;

// The cast is unchecked and relies on every channel being a TagKvCall. A null channel stays null.
TagKvCall* KvCallOf(engine::TagTelBasic& instance) {
    return static_cast<TagKvCall*>(instance.Channel());
}

void TagKvCall::SetName(std::string_view text) {
    // substr clamps, so a 100-character text keeps its first 80 characters and a shorter one is
    // kept whole.
    name.assign(text.substr(0, kMaxName));
}

int TagKvCall::AppendKeys(std::string_view keys) {
    // Inside this class kMaxKeys is TagKvCall's 1024, not the queue's 4096, so a line holds at
    // most 1024 waiting keys.
    const size_t taken = keys_.Append(keys, kMaxKeys);
    // The wake event is notified only when keys were appended, so keys dropped by a full queue do
    // not wake a waiting script.
    if (taken > 0) Wake().Notify();
    return static_cast<int>(taken);
}

void TagKvCall::KeysChanged(std::string_view waiting, std::string_view taken) {
    // Runs under the key queue's lock, on whichever thread changed the queue. It is skipped when
    // no line events are set.
    if (LineEvents* events = GetLineEvents()) events->KeysChanged(lineNo, waiting, taken);
}

// --- Numbers and settings that are only stored ---

void TagKvCall::SetCallerId(const char* number) {
    // A null number is stored as an empty text; the same holds for the setters below.
    callerIdOut = number ? number : "";
}

void TagKvCall::SetSubAddr(const char* first, const char* second) {
    subAddr[0] = first ? first : "";
    subAddr[1] = second ? second : "";
}

void TagKvCall::SetFirstCalleeId(const char* number, int value) {
    firstCalleeId = number ? number : "";
    firstCalleeValue = value;
}

void TagKvCall::OpenLine() {
    closed = 0;
}
void TagKvCall::CloseLine() {
    closed = 1;
}
int TagKvCall::SetKeyTime(int seconds) {
    // The value is only stored, and returned as the result.
    return keyTime = seconds;
}
unsigned char TagKvCall::SetNobkringAns(unsigned char flag) {
    return nobkringAns = flag;
}
unsigned char TagKvCall::GetNobkringAns() {
    return nobkringAns;
}
unsigned char TagKvCall::SetBreak(unsigned char flag) {
    return breakOnKey = flag;
}

void TagKvCall::SetVolume(int value, int level) {
    // Only levels 1 and 2 are kept apart; any other level, such as 5 or -1, sets volume[0].
    volume[(level == 1 || level == 2) ? level : 0] = value;
}

int TagKvCall::SetSigPara(int kind, int value) {
    // Kind 1 goes to sigPara[0] and kind 2 to sigPara[1]; any other kind is refused with -1 and
    // nothing changes.
    if (kind != 1 && kind != 2) return -1;
    sigPara[kind - 1] = value;
    return 0;
}

// --- Call control ---

void TagKvCall::ClearKeys() {
    // Clearing notifies the watcher even when no keys were waiting.
    keys_.Clear();
}

int TagKvCall::OutCall(const char* /*number*/) {
    // Without a telephone the number is ignored and the call counts as connected at once, which
    // IsOnline then takes as the talk start.
    SetState(kCallConnected);
    return 0;
}

int TagKvCall::WaitRing(int /*seconds*/) {
    SetState(kCallConnected);
    return 0;
}

int TagKvCall::IsRings(int /*mode*/) {
    // Always reports ringing and moves the state to ringing.
    SetState(kCallRinging);
    return 1;
}

int TagKvCall::SetCharge(int /*flag*/) {
    return 1;
}
int TagKvCall::Answer(int flag) {
    return flag;
}

int TagKvCall::IsRinging(std::string& caller, std::string& callee) {
    // Mode 2 is passed to IsRings. With the base IsRings this answers 1 every time, so both
    // numbers are fetched; the base GetCallerId and GetCalleeId leave them empty.
    int r = IsRings(2);
    if (r != 0) {
        GetCallerId(caller);
        GetCalleeId(callee);
    }
    return r;
}

void TagKvCall::Hangup() {
    // Only the state changes; IsOnline then reports the line offline.
    SetState(kCallReleased);
}

int TagKvCall::CheckDial() {
    SetState(kCallConnected);
    return 1;
}

int TagKvCall::Dial(const char* /*number*/) {
    return 0;
}
int TagKvCall::MakeRing(const char* /*text*/) {
    return 0;
}
int TagKvCall::GetHookState() {
    return 0;
}
int TagKvCall::TransferTo(const char* /*text*/) {
    return 0;
}
int TagKvCall::GetCallType() {
    return 0;
}
int TagKvCall::GetChState() {
    return 0;
}
bool TagKvCall::IsMediaOk() {
    return true;
}

// Online test, called by every wait loop of every channel. The talk start is taken when
// the connected state is first seen; a call connected longer than the maximum talk time
// is hung up.
bool TagKvCall::IsOnline() {
    // Each call to IsOnline either takes note of a state change or checks the limit, never both.
    // So the call that first sees the connected state only records the talk start.
    int state = State();
    if (state != prevState) {
        if (state == kCallConnected) SetTalkStart(GetClock().Now());
        prevState = state;
    } else if (state == kCallConnected && maxTalkTime > 0 &&
               GetClock().Now() - TalkStart() > maxTalkTime) {
        Log("Hangup On MaxTalkTime(%d).", maxTalkTime);
        Hangup();
        // prevState follows the state after the hang-up, so the next check does not treat the
        // release as a fresh change.
        prevState = State();
    }
    // The state is read again, so the check that hangs up already answers false.
    return State() == kCallConnected;
}

// --- Operations this channel does not provide: fixed results ---

int TagKvCall::Reserved14() {
    // Reserved slots answer 0 and do nothing.
    return 0;
}
int TagKvCall::Reserved28() {
    return 0;
}
int TagKvCall::Reserved29() {
    return 0;
}
void TagKvCall::Reserved37() {}

int TagKvCall::PlayMemVoice(const unsigned char* /*data*/, int /*start*/, int /*length*/,
                            int /*mode*/, int /*breakOnKey*/) {
    return 0;
}

int TagKvCall::Record(const char* /*file*/, int /*maxSeconds*/, int /*breakOnKey*/) {
    return 0;
}
int TagKvCall::StartRecord(const char* /*file*/, int /*maxSeconds*/) {
    return 0;
}

int TagKvCall::GetKeys(std::string& /*keys*/, int /*maxLength*/, int /*timeoutSeconds*/,
                       char /*endKey*/) {
    // The keys are left as given, so GetKeys on a base channel collects nothing and answers 0.
    return 0;
}

int TagKvCall::SetKeys(const char* /*keys*/) {
    return 0;
}

int TagKvCall::GetCallerId(std::string& number) {
    // Outputs are cleared, so a caller never sees a number left from before.
    number.clear();
    return 0;
}

int TagKvCall::GetCalleeId(std::string& number) {
    number.clear();
    return 0;
}

int TagKvCall::GetFirstCalleeId(std::string& number) {
    number.clear();
    return 0;
}

void TagKvCall::SetFaxLocalId(const char* /*id*/) {}

void TagKvCall::GetFaxResource(int& first, int& second) {
    first = 0;
    second = 0;
}

int TagKvCall::SendFax(const char* /*file*/) {
    return 0;
}
int TagKvCall::RecvFax(const char* /*file*/) {
    return 0;
}

int TagKvCall::TxtSpeakToFile(const char* /*text*/, const char* /*path*/, int /*format*/,
                              int /*chinese*/) {
    return 0;
}

void TagKvCall::SetBusyPara(int, int, int) {}
void TagKvCall::SetRingbackPara(int, int, int) {}
void TagKvCall::SetSignalFreqPara(int, int, int) {}
void TagKvCall::EnableLineSpeaker(int /*flag*/) {}

int TagKvCall::LinkTo(int /*destLine*/, int /*mode*/) {
    return 0;
}
int TagKvCall::UnlinkTo(int /*destLine*/, int /*mode*/) {
    return 0;
}
int TagKvCall::UnlinkAll() {
    return 0;
}
int TagKvCall::ListenTo(int /*destLine*/, int /*mode*/) {
    return 0;
}

int TagKvCall::GetLinkList(std::vector<int>& /*a*/, std::vector<int>& /*b*/,
                           std::vector<int>& /*c*/) {
    return 0;
}

int TagKvCall::LinkCall(TagKvCall* /*other*/) {
    return 0;
}

int TagKvCall::UnlinkCall() {
    // Only this side's link is cleared; the other channel keeps whatever link it holds.
    SetLinked(nullptr);
    return 0;
}

int TagKvCall::StartRtp() {
    return 0;
}
int TagKvCall::EndRtp() {
    return 0;
}

int TagKvCall::SendFskMsg(int /*a*/, const char* /*text*/, int /*b*/) {
    return 0;
}

int TagKvCall::RecvFskMsg(int& number, std::string& text, int /*size*/) {
    number = 0;
    text.clear();
    return 0;
}

// SIP, instant messages and SIP conference rooms: no such stack here. Outputs the
// placeholders do not name are left as the caller set them.

int TagKvCall::SipGetPeerMsg(std::string& first, std::string& second, int /*size*/) {
    first.clear();
    second.clear();
    return 0;
}

int TagKvCall::ImSend(const char*, const char*, const char*) {
    return 0;
}
int TagKvCall::ImTest() {
    return 0;
}
int TagKvCall::ImRead(std::string&, std::string&, std::string&, std::string&) {
    return 0;
}
int TagKvCall::ImRecv(std::string&, std::string&) {
    return 0;
}
int TagKvCall::ImMsgGetField(const char*, const char*, const char*, std::string&) {
    return 0;
}

int TagKvCall::ImMakeAns(const char*, int, const char*, const char*, const char*, const char*) {
    return 0;
}

int TagKvCall::ImMsgFree(const char*) {
    return 0;
}
int TagKvCall::ImMakeReq(const ImReqFields&, std::string&) {
    return 0;
}
int TagKvCall::ImFileSend(const char*, ImFileSendOutputs&) {
    return 0;
}
int TagKvCall::ImFileRecv(int, const char*, int, ImFileRecvOutputs&) {
    return 0;
}
int TagKvCall::ImFileCheck(int, std::string&, std::string&) {
    return 0;
}
int TagKvCall::ImFileEnd(int) {
    return 0;
}
int TagKvCall::ImFileProcAnswer(const char*) {
    return 0;
}

int TagKvCall::SipGetDestAddr(const char*, std::string&) {
    // Unlike most placeholders this answers -1, and the address output is left as given.
    return -1;
}
int TagKvCall::SipGetAccAddr(const char*, const char*, std::string&, int&) {
    return -1;
}
int TagKvCall::SipSetDialRoute(const char*, const char*) {
    return 0;
}
int TagKvCall::SipGetRtpCount(int&, int&) {
    return 0;
}

int TagKvCall::SetOnSipGetAccPwd(const SipNotifyRoutine&) {
    return 0;
}
int TagKvCall::SetOnSipGetAccPwdIp(const SipNotifyRoutine&) {
    return 0;
}
int TagKvCall::SetOnSipRegisterNotify(const SipNotifyRoutine&) {
    return 0;
}

int TagKvCall::CreateConfRoom(int&, int&) {
    // Every conference-room operation answers -1.
    return -1;
}
int TagKvCall::JoinConfRoom(int, int, int) {
    return -1;
}
int TagKvCall::LeaveConfRoom(int, int) {
    return -1;
}
int TagKvCall::CloseConfRoom(int, int) {
    return -1;
}

int TagKvCall::StartConfRoomRecord(int, int, const char*, int& recordId) {
    // The record id output is zeroed so the caller never reads an unset id.
    recordId = 0;
    return -1;
}

int TagKvCall::StopConfRoomRecord(int, int, int) {
    return -1;
}
int TagKvCall::StartConfMemberRecord(int, const char*, int&) {
    return -1;
}
int TagKvCall::StopConfMemberRecord(int) {
    return -1;
}

int TagKvCall::StartConfRoomPlay(int, int, const char*, int& playId) {
    // The play id output is zeroed, as the record id is above.
    playId = 0;
    return -1;
}

int TagKvCall::IsConfRoomPlayEnd(int, int, int) {
    return -1;
}
int TagKvCall::StopConfRoomPlay(int, int, int) {
    return -1;
}

int TagKvCall::SipProxyRecv(std::string&, std::string&, std::string&, std::string&) {
    return 0;
}
int TagKvCall::SipProxyGetField(const char*, const char*, const char*, std::string&) {
    return 0;
}
int TagKvCall::SipProxyAddField(const char*, const char*, const char*, int) {
    return 0;
}
int TagKvCall::SipProxyRemoveField(const char*, const char*) {
    return 0;
}
int TagKvCall::SipProxySend(const char*, const char*) {
    return 0;
}
int TagKvCall::SipProxySendEx(const char*, const char*, int) {
    return 0;
}
int TagKvCall::SipProxyDirAns(const char*, int, const char*) {
    return 0;
}
int TagKvCall::SipProxySendKeepAlives(const char*, const char*) {
    return 0;
}
int TagKvCall::SipUnregisterSpecUser(const char*) {
    return 0;
}
int TagKvCall::SipSetRtpAddr(const char*, int, const char*) {
    return 0;
}
int TagKvCall::SetSigParaText(int, const char*) {
    return 0;
}
int TagKvCall::SipGetAccStat(const char*) {
    return 0;
}

// --- Blocking waits ---

bool TagKvCall::BlockingWait::Interrupted() {
    // Abort is tested first, so an aborted wait ends without another online test, and with it
    // another talk-time check.
    if (call_.IsAbort()) return true;
    bool online = call_.IsOnline();
    bool dropped = wasOnline_ && !online;
    // wasOnline_ follows every poll. A call that connects during the wait and later drops
    // therefore also ends it, while a wait begun idle is not ended merely because no call is
    // there.
    wasOnline_ = online;
    return dropped;
}

bool TagKvCall::BlockingWait::Sleep(uint32_t ms, uint32_t stepMs) {
    // A step of 0 becomes 1 ms.
    if (stepMs == 0) stepMs = 1;
    bool interrupted = false;
    platform::WaitUntil(
        call_.Wake(), call_.GetClock(), ms, [&] { return interrupted = Interrupted(); }, stepMs);
    return !interrupted;
}

}  // namespace telephony
