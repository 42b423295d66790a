// The session descriptions of SIP calls: reading the audio offer or answer of the far end
// and writing this system's own. Only what a telephone call needs is read: the connection
// address, the first audio stream's port, its payload types, the telephone-event payload
// type and the stream's direction. Everything else is skipped. The reader takes any bytes
// and never reads past them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace telephony::sip {

// RTP payload types of the codecs this system speaks.
inline constexpr int kPayloadPcmu = 0;
inline constexpr int kPayloadPcma = 8;

struct SdpMedia {
    std::string address;            // connection address of the audio stream (IPv4 text)
    int port = 0;                   // 0: the stream is refused or absent
    std::vector<int> payloads;      // in the far end's order of preference
    int telephoneEvent = -1;        // payload type of RFC 4733 events, -1 when not offered
    bool hold = false;              // sendonly / inactive, or a 0.0.0.0 address
};

// Reads text; false when it holds no usable audio stream (no "m=audio", a port outside
// 1..65535, no IPv4 connection address).
bool ParseSdp(std::string_view text, SdpMedia& media);

// The first codec of preference (payload types, in order) that media offers, or -1.
int ChooseCodec(const SdpMedia& media, const std::vector<int>& preference);

// Codec names of the SIP_CODECS key ("PCMA,PCMU", any case) to payload types; unknown
// names are skipped. An empty or unusable list gives A-law then mu-law.
std::vector<int> CodecPreference(std::string_view names);

// This system's description: one audio stream on address:port with codec, and the
// telephone-event type when events >= 0 (payload 101 offered when we make the offer).
std::string MakeSdp(const std::string& address, int port, const std::vector<int>& codecs, int events,
                    uint64_t sessionId, uint64_t version);

}  // namespace telephony::sip
