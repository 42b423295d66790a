// The line of a call-flow test (`windrelle test`): a channel whose far end is the test, not
// a telephone. It rings when the test places a call, tells the test what the script does
// with the call (answer, wait for keys, dial out, hang up) and takes the keys the test
// presses. Playing takes the sound's time on the line's clock, which in a test is virtual,
// so a prompt costs no wall time. `FlowCard` is the card that makes such lines.
//
// Threads: everything runs on the line's script thread, the test's far end included.
#pragma once

#include <memory>
#include <string>

#include "telephony/kv_call.h"
#include "telephony/kv_card.h"

namespace app {

// The test's side of the call. The channel calls it from its operations.
class FlowFarEnd {
  public:
    virtual ~FlowFarEnd() = default;
    // The line waits for a call: true, with the call's numbers, when the test has one to
    // place; false when the test has no more calls.
    virtual bool NextCall(std::string& caller, std::string& callee) = 0;
    // The call NextCall gave is up (the actions that open it run now).
    virtual void OnCallUp() = 0;
    virtual void OnAnswer() = 0;
    // The line begins waiting for keys.
    virtual void OnWaitKeys() = 0;
    // The line dials number: 1 when the called party answers, or the failure code of a
    // refused call (-3 busy, -1 line error).
    virtual int OnDial(const std::string& number) = 0;
    // The script hung up.
    virtual void OnScriptHangup() = 0;
};

class FlowCall final : public telephony::TagKvCall {
  public:
    FlowCall(telephony::TagKvCard* card, int lineNo, std::string_view name);

    void SetFarEnd(FlowFarEnd* farEnd) { farEnd_ = farEnd; }
    // The far end presses keys: they wait in the line's key buffer until taken.
    void PressKeys(const std::string& keys);
    // The far end hangs up.
    void FarHangup();

    int WaitRing(int seconds) override;
    int Answer(int flag) override;
    int OutCall(const char* number) override;
    int Dial(const char* number) override;
    int CheckDial() override;
    void Hangup() override;
    int GetCallerId(std::string& number) override;
    int GetCalleeId(std::string& number) override;
    int Play(const char* file, int breakOnKey, int async) override;
    int PlayMemVoice(const unsigned char* data, int start, int length, int mode,
                     int breakOnKey) override;
    int Record(const char* file, int maxSeconds, int breakOnKey) override;
    int GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) override;
    int KeysLen() override;
    void ClearKeys() override;
    int TxtSpeak(const char* text, int isFile, int isMarkup, int enabled) override;

  private:
    // Waits ms on the line's clock, ended early by a key (with breakOnKey), the end of the
    // call or an abort.
    void WaitPlaying(uint32_t ms, int breakOnKey);
    int DialResult(const char* number);

    FlowFarEnd* farEnd_ = nullptr;
    std::string pressed_;  // keys pressed and not yet taken
    std::string caller_;
    std::string callee_;
    int dialResult_ = 0;   // what CheckDial answers after Dial
};

class FlowCard final : public telephony::TagKvCard {
  public:
    explicit FlowCard(int count);
    int LineName(int index, std::string& name) override;
    std::unique_ptr<telephony::TagTelLine> MakeLine(int index, int lineNo) override;
};

}  // namespace app
