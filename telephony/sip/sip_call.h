// The channel of a SIP line. An incoming call reaches it through WaitRing or IsRings
// (ringing, state 6), Answer sends 200 and starts the call's audio (state 1), a far-end
// BYE makes the state 2 at the next online test, and Hangup ends the call with BYE (or a
// final error before the answer). OutCall, Dial and CheckDial place calls through
// SIP_OUTBOUND or the line's SipSetDialRoute. Play, record, keys and loop play use the
// call's RTP session (rtp_session.h); a media operation on a ringing call answers it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "telephony/kv_call.h"
#include "telephony/sip/rtp_session.h"
#include "telephony/sip/sip_leg.h"

namespace telephony::sip {

class TagSipDrive;

class TagSipCall final : public TagKvCall {
  public:
    TagSipCall(TagSipDrive& drive, int index, int lineNo, std::string_view name);
    ~TagSipCall() override;

    void ClearKeys() override;
    int OutCall(const char* number) override;
    int WaitRing(int seconds) override;
    int IsRings(int mode) override;
    int Answer(int flag) override;
    int Play(const char* file, int breakOnKey, int async) override;
    int PlayMemVoice(const unsigned char* data, int start, int length, int mode, int breakOnKey) override;
    int StartLoopPlay(const char* file, int flag) override;
    int ReLoopPlay() override;
    int Record(const char* file, int maxSeconds, int breakOnKey) override;
    int StartRecord(const char* file, int maxSeconds) override;
    int GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) override;
    int SetKeys(const char* keys) override;
    int KeysLen() override;
    void Stop() override;
    void Hangup() override;
    int GetCallerId(std::string& number) override;
    int GetCalleeId(std::string& number) override;
    int GetFirstCalleeId(std::string& number) override;
    int Dial(const char* number) override;
    int CheckDial() override;
    bool IsOnline() override;
    int SipGetDestAddr(const char* text, std::string& addr) override;
    int SipGetAccAddr(const char* a, const char* b, std::string& text, int& number) override;
    int SipSetDialRoute(const char* a, const char* b) override;
    int SipGetRtpCount(int& sent, int& received) override;
    int SipGetAccStat(const char* text) override;
    bool IsMediaOk() override;

  private:
    friend class TagSipDrive;

    // Follows the call: the far end's end of it, new media. Script thread.
    void Follow();
    // Answers a ringing incoming call; false when there is none to answer.
    bool EnsureAnswered();
    // Ends the call's audio and forgets the call, telling the far end when signal is set.
    void EndCall(bool signal);
    // Plays audio until its end (1), a key with breakOnKey (0) or the call's end (0).
    int PlayAudio(AudioData audio, int breakOnKey);
    // Writes a recording: WAV (A-law) for a ".wav" name, raw A-law otherwise.
    int WriteRecording(const std::string& file, const std::vector<uint8_t>& data);
    // Sleeps up to ms or until woken.
    void Nap(uint32_t ms);

    TagSipDrive& drive_;
    const int index_;

    // The card's line lock guards these three.
    bool accepting_ = false;
    std::shared_ptr<SipLeg> offer_;
    SipLeg* owned_ = nullptr;

    // The script thread's.
    std::shared_ptr<SipLeg> leg_;
    std::unique_ptr<RtpSession> session_;
    bool inClock_ = false;
    std::string callerNo_;
    std::string calleeNo_;
    std::string destAddr_;
    std::string accAddr_;
    std::string dialRoute_;
    std::string recordFile_;
    bool recordPending_ = false;
    std::vector<uint8_t> heardAtEnd_;  // what a recording held when the call ended
    int sessionSent_ = 0;
    int sessionReceived_ = 0;
};

}  // namespace telephony::sip
