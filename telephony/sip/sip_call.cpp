// The SIP channel's call control: taking, answering, ending and placing calls, and the
// numbers and addresses of the call.
#include "telephony/sip/sip_call.h"

#include <random>

#include "telephony/sip/sip_drive.h"

namespace telephony::sip {
namespace {

// The counter is shared by every call in the process and starts at a random value kept to its low
// 24 bits. fetch_add returns the old value, so the first id is one above the start: a start of 16
// gives 17, then 18.
uint64_t SessionId() {
    static std::atomic<uint64_t> next{std::random_device{}() & 0xFFFFFFu};
    return next.fetch_add(1) + 1;
}

// The result of a failed outgoing call, as the board reports its failures: -1 for a
// fault on the way (no answer from the network, unreachable), -2 for a call nobody
// answered, -3 for a refusal (busy, no such user, declined, anything else).
int DialFailure(int status) {
    // A busy 486 falls to the default and gives -3. 487 gives -2 and 503 gives -1, so CheckDial
    // and OutCall can hand the result straight to the script.
    switch (status) {
        case 408:
        case 500:
        case 502:
        case 503:
        case 504:
            return -1;
        case 480:
        case 487:
            return -2;
        default:
            return -3;
    }
}

}  // namespace

TagSipCall::TagSipCall(TagSipDrive& drive, int index, int lineNo, std::string_view name)
    : TagKvCall(&drive, lineNo, name), drive_(drive), index_(index) {
    lineType = kLineSip;
}

// The abort flag is set first so a wait loop that checks IsAbort stops. EndCall(true) then sends
// BYE only when the call has not already ended. Detach comes last, after EndCall has released the
// leg through Own.
TagSipCall::~TagSipCall() {
    SetAbort(true);
    EndCall(true);
    drive_.Detach(*this);
}

// Returns early when the line's wake event is signalled, so a new offer or a stop can cut a 5 s
// wait in WaitRing short.
void TagSipCall::Nap(uint32_t ms) {
    Wake().Wait(ms, GetClock());
}

// --- Following the call ---

void TagSipCall::Follow() {
    // Phase and media are copied under the leg's lock so the work below runs without holding it.
    // remoteChanged is cleared only once the call is answered, so a change before the answer stays
    // pending.
    if (!leg_) return;
    LegPhase phase;
    bool changed;
    SdpMedia remote;
    {
        std::lock_guard<std::mutex> lock(leg_->mutex);
        phase = leg_->phase;
        changed = leg_->remoteChanged && phase == LegPhase::kAnswered;
        if (changed) leg_->remoteChanged = false;
        remote = leg_->remote;
    }
    // The state is read before EndCall. An outgoing call still dialling is left for CheckDial to
    // report. Otherwise EndCall(false) sends no BYE because the far end already ended the call,
    // and only a connected or ringing call becomes released.
    if (phase == LegPhase::kEnded) {
        int s = State();
        if (leg_->outgoing && s == kCallDialling) return;  // CheckDial reports it
        Log("SIP: the far end ended the call");
        EndCall(false);
        if (s == kCallConnected || s == kCallRinging) SetState(kCallReleased);
        return;
    }
    // When new media has no codec in the preference list, the session keeps its old remote.
    if (changed && session_) {
        int codec = ChooseCodec(remote, drive_.Settings().codecs);
        if (codec >= 0) session_->SetRemote(remote.address, remote.port, codec, remote.telephoneEvent, remote.hold);
    }
}

bool TagSipCall::IsOnline() {
    // Follow runs first so a far-end BYE has already changed the state. The base result is not
    // used.
    Follow();
    TagKvCall::IsOnline();
    return State() == kCallConnected;
}

void TagSipCall::EndCall(bool signal) {
    // The session leaves the clock before it is destroyed. A pending StartRecord is written, then
    // whatever the recorder still holds is kept in heardAtEnd_ for a Record loop that saw the call
    // end. The packet counts are kept for SipGetRtpCount.
    if (session_) {
        if (inClock_) drive_.Clock().Remove(session_.get());
        inClock_ = false;
        if (recordPending_) {
            WriteRecording(recordFile_, session_->StopRecord());
            recordPending_ = false;
            recordFile_.clear();
        }
        heardAtEnd_ = session_->StopRecord();
        sessionSent_ = session_->Sent();
        sessionReceived_ = session_->Received();
        session_.reset();
    }
    // The phase is set to ended under the lock, and BYE goes out only when signal is set and the
    // leg was not already ended. A second EndCall, or one after a far-end BYE, therefore sends
    // nothing.
    if (leg_) {
        bool ended;
        {
            std::lock_guard<std::mutex> lock(leg_->mutex);
            ended = leg_->phase == LegPhase::kEnded;
            leg_->phase = LegPhase::kEnded;
        }
        if (signal && !ended) drive_.Stack().Bye(leg_);
        drive_.Own(*this, nullptr);
        leg_.reset();
    }
}

// --- Incoming calls ---

int TagSipCall::WaitRing(int seconds) {
    // Any positive seconds waits until a live offer arrives or the line is aborted. A leftover
    // call is ended with BYE first.
    ClearKeys();
    if (seconds <= 0) return -1;
    if (leg_) EndCall(true);
    while (!IsAbort()) {
        // Accept is renewed on every round. An offer the far end already ended is released and the
        // wait goes on.
        drive_.Accept(*this);
        std::shared_ptr<SipLeg> offer = drive_.TakeOffer(*this);
        if (offer) {
            if (offer->Phase() == LegPhase::kEnded) {
                Log("SIP: a call from '%s' ended before the line took it", offer->caller.c_str());
                drive_.Own(*this, nullptr);
                continue;
            }
            leg_ = std::move(offer);
            callerNo_ = leg_->caller;
            calleeNo_ = leg_->callee;
            destAddr_ = leg_->requestUri;
            accAddr_ = leg_->fromUri;
            SetState(kCallRinging);
            Log("SIP: call from '%s' (%s) to '%s'", callerNo_.c_str(), leg_->source.c_str(), calleeNo_.c_str());
            ClearKeys();
            return 0;
        }
        Nap(5000);
    }
    // An abort also returns 0, the same as a taken call, after the line stops accepting.
    drive_.StopAccepting(*this);
    return 0;
}

// This is the polling form of WaitRing. It keeps returning 1 while the current call rings or
// talks; a finished leg is ended before the next offer is looked for.
int TagSipCall::IsRings(int mode) {
    if (mode <= 0) return 0;
    Follow();
    if (leg_ && (State() == kCallRinging || State() == kCallConnected)) return 1;
    if (leg_) EndCall(true);
    drive_.Accept(*this);
    std::shared_ptr<SipLeg> offer = drive_.TakeOffer(*this);
    if (!offer) return 0;
    if (offer->Phase() == LegPhase::kEnded) {
        Log("SIP: a call from '%s' ended before the line took it", offer->caller.c_str());
        drive_.Own(*this, nullptr);
        return 0;
    }
    leg_ = std::move(offer);
    callerNo_ = leg_->caller;
    calleeNo_ = leg_->callee;
    destAddr_ = leg_->requestUri;
    accAddr_ = leg_->fromUri;
    SetState(kCallRinging);
    Log("SIP: call from '%s' (%s) to '%s'", callerNo_.c_str(), leg_->source.c_str(), calleeNo_.c_str());
    ClearKeys();
    return 1;
}

// A connected call counts as answered only while it still has a session. Outgoing calls and calls
// that are not ringing are never answered here.
bool TagSipCall::EnsureAnswered() {
    Follow();
    if (!leg_) return false;
    if (State() == kCallConnected) return session_ != nullptr;
    if (leg_->outgoing || State() != kCallRinging) return false;
    const SipSettings& settings = drive_.Settings();
    SdpMedia remote;
    {
        std::lock_guard<std::mutex> lock(leg_->mutex);
        remote = leg_->remote;
    }
    int codec = ChooseCodec(remote, settings.codecs);
    // A missing common codec and a missing free RTP port both lead to the 503 refusal below.
    session_ = codec >= 0 ? RtpSession::Open(settings.address, settings.rtpMin, settings.rtpMax) : nullptr;
    if (!session_) {
        Log("SIP: no RTP port free in %d-%d, call refused", settings.rtpMin, settings.rtpMax);
        drive_.Stack().Refuse(leg_, 503, "Service Unavailable");
        EndCall(false);
        SetState(kCallReleased);
        return false;
    }
    session_->SetRemote(remote.address, remote.port, codec, remote.telephoneEvent, remote.hold);
    session_->SetKeySink([this](char key) { AppendKeys(std::string_view(&key, 1)); });
    // The answer carries only the chosen codec and echoes the far end's telephone-event type; -1
    // leaves events out.
    std::string sdp = MakeSdp(settings.address, session_->Port(), {codec}, remote.telephoneEvent, SessionId(), 1);
    {
        // The phase is checked again under the lock, since the far end may have ended the offer
        // while the port was opened. In that case the session is dropped and the leg is not
        // answered.
        std::lock_guard<std::mutex> lock(leg_->mutex);
        if (leg_->phase != LegPhase::kOffered) {
            session_.reset();
            return false;
        }
        leg_->phase = LegPhase::kAnswered;
    }
    // The clock gets the session only after 200 is sent. inClock_ tells EndCall to remove it
    // again.
    drive_.Stack().Answer(leg_, sdp);
    drive_.Clock().Add(session_.get());
    inClock_ = true;
    SetState(kCallConnected);
    SetTalkStart(GetClock().Now());
    Log("SIP: answered, RTP %d to %s:%d, payload %d", session_->Port(), remote.address.c_str(), remote.port, codec);
    return true;
}

int TagSipCall::Answer(int flag) {
    // Returns the caller's flag on success. On failure Follow runs so an ended call shows in the
    // state.
    if (EnsureAnswered()) return flag;
    Follow();
    return -1;
}

void TagSipCall::Hangup() {
    // Stop runs before EndCall so play ends and a pending recording is written while the session
    // still exists. Final states are kept; every other state becomes released.
    Stop();
    EndCall(true);
    int s = State();
    if (s != kCallReleased && s != kCallDialFailedToState && s != kCallIdle && s != kCallDisconnHandled)
        SetState(kCallReleased);
}

int TagSipCall::GetCallerId(std::string& number) {
    number = callerNo_;
    return static_cast<int>(number.size());
}

int TagSipCall::GetCalleeId(std::string& number) {
    number = calleeNo_;
    return static_cast<int>(number.size());
}

int TagSipCall::GetFirstCalleeId(std::string& number) {
    number = calleeNo_;
    return static_cast<int>(number.size());
}

int TagSipCall::SipGetDestAddr(const char*, std::string& addr) {
    if (destAddr_.empty()) return -1;
    addr = destAddr_;
    return 0;
}

// number is always 0.
int TagSipCall::SipGetAccAddr(const char*, const char*, std::string& text, int& number) {
    if (accAddr_.empty()) return -1;
    text = accAddr_;
    number = 0;
    return 0;
}

int TagSipCall::SipSetDialRoute(const char* a, const char*) {
    dialRoute_ = a != nullptr ? a : "";
    return 0;
}

int TagSipCall::SipGetRtpCount(int& sent, int& received) {
    // The counts are live while a session exists, and the ones saved by EndCall after it is gone.
    sent = session_ ? session_->Sent() : sessionSent_;
    received = session_ ? session_->Received() : sessionReceived_;
    return 0;
}

int TagSipCall::SipGetAccStat(const char*) {
    return drive_.RegistrationState();
}

bool TagSipCall::IsMediaOk() {
    return drive_.status == 0;
}

// --- Outgoing calls ---

int TagSipCall::Dial(const char* number) {
    if (leg_) Hangup();
    std::string target = number != nullptr ? number : "";
    const SipSettings& settings = drive_.Settings();
    std::string uri;
    if (target.rfind("sip:", 0) == 0) {
        uri = target;
    } else if (target.find('@') != std::string::npos) {
        uri = "sip:" + target;
    } else {
        std::string route = !dialRoute_.empty() ? dialRoute_ : settings.outbound;
        if (route.rfind("sip:", 0) == 0) route = route.substr(4);
        if (route.empty()) {
            Log("SIP: Dial(%s): no route (SIP_OUTBOUND or SipSetDialRoute)", target.c_str());
            SetState(kCallDialFailed);
            return -1;
        }
        uri = "sip:" + target + "@" + route;
    }
    // The RTP port is opened before the INVITE because the offer must carry it.
    session_ = RtpSession::Open(settings.address, settings.rtpMin, settings.rtpMax);
    if (!session_) {
        Log("SIP: Dial(%s): no RTP port free", target.c_str());
        SetState(kCallDialFailed);
        return -1;
    }
    session_->SetKeySink([this](char key) { AppendKeys(std::string_view(&key, 1)); });
    // The user is callerIdOut, then SIP_USER's setting, then a fixed name. The host is the domain,
    // or else this system's address.
    std::string user = !callerIdOut.empty() ? callerIdOut : !settings.user.empty() ? settings.user : "windrelle";
    std::string host = !settings.domain.empty() ? settings.domain : settings.address;
    std::string from = "<sip:" + user + "@" + host + ">";
    // The offer lists every preferred codec and payload 101 for telephone events.
    std::string sdp = MakeSdp(settings.address, session_->Port(), settings.codecs, 101, SessionId(), 1);
    leg_ = std::make_shared<SipLeg>(true);
    leg_->phase = LegPhase::kCalling;
    leg_->callee = target;
    calleeNo_ = target;
    callerNo_ = user;
    destAddr_ = uri;
    accAddr_.clear();
    drive_.Own(*this, leg_.get());
    ClearKeys();
    SetState(kCallDialling);
    drive_.Stack().Invite(leg_, "<" + uri + ">", from, sdp);
    Log("SIP: Dial(%s) -> %s", target.c_str(), uri.c_str());
    return 0;
}

// 1 connected, 0 still calling, 2 the far end rings, negative: failed (see DialFailure).
int TagSipCall::CheckDial() {
    // Any state other than connected or dialling, or no leg, reads as a refusal.
    if (State() == kCallConnected) return 1;
    if (State() != kCallDialling || !leg_) return -3;
    LegPhase phase;
    int sipStatus;
    SdpMedia remote;
    {
        std::lock_guard<std::mutex> lock(leg_->mutex);
        phase = leg_->phase;
        sipStatus = leg_->status;
        remote = leg_->remote;
        // Clearing remoteChanged here keeps Follow from applying the same answer a second time.
        if (phase == LegPhase::kAnswered) leg_->remoteChanged = false;
    }
    switch (phase) {
        case LegPhase::kCalling:
            return 0;
        case LegPhase::kAlerting:
            return 2;
        case LegPhase::kAnswered: {
            int codec = ChooseCodec(remote, drive_.Settings().codecs);
            // An answer without a usable codec is ended with cause 488. The leg is answered and
            // not yet ended, so Hangup sends BYE.
            if (codec < 0 || !session_) {
                Log("SIP: the answer has no usable audio");
                causeId = 488;
                SetState(kCallDialFailed);
                Hangup();
                return -3;
            }
            session_->SetRemote(remote.address, remote.port, codec, remote.telephoneEvent, remote.hold);
            drive_.Clock().Add(session_.get());
            inClock_ = true;
            SetState(kCallConnected);
            SetTalkStart(GetClock().Now());
            Log("Connected.");
            return 1;
        }
        default:
            break;
    }
    // Only an ended leg reaches this point. EndCall(false) sends no BYE. Hangup then finds the
    // state failed; that is not among the states it keeps, so it ends as released.
    causeId = sipStatus;
    Log("SIP: the call failed: %d", sipStatus);
    SetState(kCallDialFailed);
    EndCall(false);
    Hangup();
    return DialFailure(sipStatus);
}

int TagSipCall::OutCall(const char* number) {
    int r = Dial(number);
    Log("Dial(%s) : %d, conn=%d", number != nullptr ? number : "", r, State());
    if (r < 0) return r;
    // A dialTimeout of 30 gives 30000 ms. The unsigned tick difference stays right across a wrap
    // of the counter.
    const uint32_t timeoutMs = static_cast<uint32_t>(drive_.Settings().dialTimeout) * 1000;
    const uint32_t start = GetClock().TickCount();
    while (!IsAbort() && State() == kCallDialling) {
        r = CheckDial();
        // Ringing (2) ends the wait only when dialOn is set; otherwise the loop keeps waiting for
        // the answer.
        if (r != 0 && (r != 2 || dialOn)) {
            Log("CheckDial() : %d, conn=%d", r, State());
            break;
        }
        // The timeout ends the call with BYE because the leg is still calling, and gives -2.
        if (GetClock().TickCount() - start > timeoutMs) {
            Log("Connect TimeOut");
            causeId = 408;
            Hangup();
            r = -2;
            break;
        }
        Nap(100);
    }
    if (State() == kCallConnected) {
        Log("Connect OK");
        return 0;
    }
    // An abort while still calling leaves r at 0, which is reported as -2.
    return r != 0 ? r : -2;
}

}  // namespace telephony::sip
