// RTP packets of a call's audio: reading the header of a received packet, writing the
// header of one to send, and turning RFC 4733 telephone-event packets into keys. Readers
// take any bytes and check every length before they read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telephony::sip {

inline constexpr size_t kRtpHeaderBytes = 12;
inline constexpr int kFrameSamples = 160;  // 20 ms of 8 kHz audio

struct RtpHeader {
    int payloadType = 0;
    bool marker = false;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    const uint8_t* payload = nullptr;
    size_t payloadBytes = 0;
};

// Reads packet; false for anything that is not RTP version 2 or whose CSRC list,
// extension or padding lies about the packet's length.
bool ParseRtp(const uint8_t* packet, size_t size, RtpHeader& header);

// Writes a 12-byte header into out.
void WriteRtpHeader(uint8_t* out, int payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc);

// The key of an RFC 4733 event code ("0"-"9", "*", "#", "A"-"D"), or 0 for another event.
char EventKey(int event);

// Follows the telephone-event packets of one stream and reports each key press once: an
// event begins with a packet of a new timestamp or event code, or one that follows the
// end of the previous event; its repeated packets and retransmitted end packets are not
// new presses.
class TelephoneEvents {
  public:
    // The key a packet of payload (and the header's timestamp) begins, or 0.
    char Take(const RtpHeader& header);

  private:
    bool any_ = false;
    uint32_t timestamp_ = 0;
    int event_ = -1;
    bool ended_ = false;
};

}  // namespace telephony::sip
