// The SIP card: SIP_LINES_NUM lines of type 6 ("SIP "), named "SIP:%02d", numbered after
// the board's lines and before the virtual lines. It owns the signalling stack
// (sip_stack.h), the media clock of all calls (media_clock.h) and the settings of the run
// keys, and it offers each incoming call to a line whose script waits for one.
//
// Threads. The stack's thread offers calls and reports changes; each line's script thread
// takes calls and acts on them. The card's line lock guards which line waits for a call,
// the call offered to it, and the lines' link to their calls (SipLeg::owner); it is held
// only for those few fields, never while waiting.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/kv_card.h"
#include "telephony/sip/media_clock.h"
#include "telephony/sip/sip_settings.h"
#include "telephony/sip/sip_stack.h"

namespace base {
struct TagRunCfg;
}

namespace telephony::sip {

class TagSipCall;

class TagSipDrive final : public TagKvCard, public SipStack::Listener {
  public:
    explicit TagSipDrive(const SipSettings& settings);
    ~TagSipDrive() override;

    int LineName(int index, std::string& name) override;
    std::unique_ptr<TagTelLine> MakeLine(int index, int lineNo) override;

    const SipSettings& Settings() const { return settings_; }
    SipStack& Stack() { return *stack_; }
    MediaClock& Clock() { return clock_; }

    // The line waits for a call (WaitRing, IsRings) from now on.
    void Accept(TagSipCall& line);
    // The line no longer waits.
    void StopAccepting(TagSipCall& line);
    // The call offered to the line, handed over once; null when none.
    std::shared_ptr<SipLeg> TakeOffer(TagSipCall& line);
    // Links a call of the line (an outgoing one) to it, or unlinks it (null).
    void Own(TagSipCall& line, SipLeg* leg);
    // The line's channel is going away.
    void Detach(TagSipCall& line);

    // Registration: 1 registered, 0 not (yet) or no registrar, -status after a failure.
    int RegistrationState() const { return registration_.load(); }

  private:
    bool OnOffer(const std::shared_ptr<SipLeg>& leg) override;
    void OnLegChanged(SipLeg& leg) override;
    void OnInfoKeys(SipLeg& leg, const std::string& keys) override;
    void OnRegistration(int status, const std::string& phrase) override;

    SipSettings settings_;
    std::mutex linesMutex_;
    std::vector<TagSipCall*> lines_;  // by channel index; null once a line is freed
    std::atomic<int> registration_{0};
    MediaClock clock_;
    std::unique_ptr<SipStack> stack_;
};

// The SIP card of the configuration: a TagSipDrive when SIP_LINES_NUM is above 0,
// otherwise the card without lines. Logs a warning when SIP_ADDRESS is not loopback and
// SIP_ALLOW is empty.
std::unique_ptr<TagKvCard> MakeSipCard(const base::TagRunCfg* cfg);

}  // namespace telephony::sip
