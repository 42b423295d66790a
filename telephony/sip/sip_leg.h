// One SIP call (a dialog of the stack), as the stack's thread and the line that holds it
// share it. The stack's thread writes what the far end did; the line reads it and asks
// the stack to act (answer, hang up). The fields below the lock are guarded by it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "telephony/sip/sdp.h"

namespace telephony::sip {

enum class LegPhase {
    kOffered,   // an incoming INVITE, not yet answered (180 sent when a line took it)
    kAnswered,  // 200 sent or received: the call is up
    kCalling,   // an outgoing INVITE without an answer yet
    kAlerting,  // the far end rings (180/183)
    kEnded,     // cancelled, refused, failed or hung up
};

struct SipLeg {
    explicit SipLeg(bool out) : outgoing(out) {}
    const bool outgoing;

    std::mutex mutex;
    LegPhase phase = LegPhase::kOffered;
    int status = 0;          // the final status of an outgoing INVITE (or 0)
    std::string caller;      // user part of From
    std::string callee;      // user part of the request URI (incoming) or the number dialled
    std::string requestUri;  // the request URI of an incoming call
    std::string fromUri;     // the From address
    std::string source;      // "address:port" the request came from
    SdpMedia remote;         // the far end's media
    bool remoteChanged = false;  // a re-INVITE or the answer brought new media
    std::string localSdp;    // our description, sent with the answer or the offer
    bool answerSent = false;  // the stack's thread only: 200 sent to an incoming INVITE

    // The stack's thread only: the dialog's handle in the stack.
    void* handle = nullptr;
    // Guarded by the SIP card's line lock: the line holding the call (a SipLine*).
    void* owner = nullptr;

    LegPhase Phase() {
        std::lock_guard<std::mutex> lock(mutex);
        return phase;
    }
};

}  // namespace telephony::sip
