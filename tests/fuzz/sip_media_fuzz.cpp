// libFuzzer target of the SIP lines' own parsers: any bytes as a session description (the
// offer of an INVITE or the answer to ours), as an RTP packet, as a run of telephone-event
// packets and as audio for the in-band key detector. Nothing may crash or over-read; a
// description that is accepted names a usable port, and a packet's payload lies within it.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "telephony/sip/dtmf_detector.h"
#include "telephony/sip/rtp_packet.h"
#include "telephony/sip/sdp.h"

using namespace telephony::sip;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SdpMedia media;
    if (ParseSdp(std::string_view(reinterpret_cast<const char*>(data), size), media)) {
        if (media.port <= 0 || media.port > 65535 || media.address.empty()) std::abort();
        ChooseCodec(media, {kPayloadPcma, kPayloadPcmu});
    }
    CodecPreference(std::string_view(reinterpret_cast<const char*>(data), size));

    // The bytes as one packet, then as packets of 16 bytes each (a stream of events).
    std::vector<uint8_t> copy(data, data + size);  // exactly as long as the input
    RtpHeader header;
    if (ParseRtp(copy.data(), copy.size(), header)) {
        if (header.payload < copy.data() || header.payload + header.payloadBytes > copy.data() + copy.size()) std::abort();
    }
    TelephoneEvents events;
    for (size_t at = 0; at + 16 <= size; at += 16) {
        std::vector<uint8_t> packet(data + at, data + at + 16);
        if (ParseRtp(packet.data(), packet.size(), header)) events.Take(header);
    }

    DtmfDetector detector;
    std::vector<int16_t> samples(size / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    for (size_t at = 0; at + kFrameSamples <= samples.size(); at += kFrameSamples) detector.Frame(samples.data() + at, kFrameSamples);
    return 0;
}
