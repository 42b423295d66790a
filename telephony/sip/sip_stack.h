// The SIP signalling of all SIP lines on Sofia-SIP's user agent: one thread of its own
// runs the stack; lines never call into it. A line asks for an action (answer, refuse,
// hang up, call, ...) with a command that the stack's thread carries out; the stack tells
// the SIP card what happened through the Listener, on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "telephony/sip/sip_leg.h"
#include "telephony/sip/sip_settings.h"

namespace telephony::sip {

class SipStack {
  public:
    class Listener {
      public:
        virtual ~Listener() = default;
        // A new incoming call with acceptable media; true when a line took it (the stack
        // then rings), false for 486.
        virtual bool OnOffer(const std::shared_ptr<SipLeg>& leg) = 0;
        // Something of the leg changed (phase, media).
        virtual void OnLegChanged(SipLeg& leg) = 0;
        // Keys the far end sent in SIP INFO.
        virtual void OnInfoKeys(SipLeg& leg, const std::string& keys) = 0;
        // A registration's answer: the status (200 registered, other failed).
        virtual void OnRegistration(int status, const std::string& phrase) = 0;
    };

    explicit SipStack(const SipSettings& settings, Listener& listener);
    ~SipStack();
    SipStack(const SipStack&) = delete;
    SipStack& operator=(const SipStack&) = delete;

    // Starts the thread; false (logged) when the stack could not bind its address.
    bool Start();

    // Commands, carried out on the stack's thread.
    void Ring(const std::shared_ptr<SipLeg>& leg);
    void Answer(const std::shared_ptr<SipLeg>& leg, const std::string& sdp);
    void Refuse(const std::shared_ptr<SipLeg>& leg, int status, const char* phrase);
    void Bye(const std::shared_ptr<SipLeg>& leg);
    void Invite(const std::shared_ptr<SipLeg>& leg, const std::string& to, const std::string& from,
                const std::string& sdp);

    // Counts of INVITEs refused by address and by rate (for the tests and the log).
    int RefusedByAddress() const { return refusedByAddress_.load(); }
    int RefusedByRate() const { return refusedByRate_.load(); }

    // The stack's state, kept on its thread (defined in sip_stack.cpp).
    struct Impl;

  private:
    void Post(std::function<void()> command);
    void Run();

    SipSettings settings_;
    Listener& listener_;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::atomic<int> refusedByAddress_{0};
    std::atomic<int> refusedByRate_{0};
};

}  // namespace telephony::sip
