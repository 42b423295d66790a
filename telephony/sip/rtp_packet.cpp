/*
 * Parses and writes the fixed 12-byte RTP header and follows RFC 4733 telephone events. ParseRtp
 * skips the CSRC list and any extension and strips padding. It leaves payload pointing into the
 * caller's buffer, so the header is usable only while that buffer lives. TelephoneEvents::Take
 * maps each packet that begins an event to a key through EventKey.
 */
#include "telephony/sip/rtp_packet.h"

namespace telephony::sip {

bool ParseRtp(const uint8_t* packet, size_t size, RtpHeader& header) {
    if (packet == nullptr || size < kRtpHeaderBytes) return false;
    if ((packet[0] >> 6) != 2) return false;
    // Each CSRC takes four bytes, so a count of 3 moves the start of the payload from byte 12 to
    // byte 24.
    size_t offset = kRtpHeaderBytes + 4 * static_cast<size_t>(packet[0] & 0x0F);
    if (offset > size) return false;
    if ((packet[0] & 0x10) != 0) {  // header extension: 4 bytes, then its length in words
        if (offset + 4 > size) return false;
        size_t words = (static_cast<size_t>(packet[offset + 2]) << 8) | packet[offset + 3];
        offset += 4 + 4 * words;
        if (offset > size) return false;
    }
    size_t end = size;
    if ((packet[0] & 0x20) != 0) {  // padding: the last byte counts it
        size_t pad = packet[size - 1];
        // A pad count of zero, or one that reaches back past offset, is rejected, so end never
        // falls below offset.
        if (pad == 0 || pad > end - offset) return false;
        end -= pad;
    }
    header.marker = (packet[1] & 0x80) != 0;
    header.payloadType = packet[1] & 0x7F;
    header.sequence = static_cast<uint16_t>((packet[2] << 8) | packet[3]);
    header.timestamp = (uint32_t{packet[4]} << 24) | (uint32_t{packet[5]} << 16) | (uint32_t{packet[6]} << 8) | packet[7];
    header.ssrc = (uint32_t{packet[8]} << 24) | (uint32_t{packet[9]} << 16) | (uint32_t{packet[10]} << 8) | packet[11];
    header.payload = packet + offset;
    header.payloadBytes = end - offset;
    return true;
}

void WriteRtpHeader(uint8_t* out, int payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    out[2] = static_cast<uint8_t>(sequence >> 8);
    out[3] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(timestamp >> (24 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
    }
}

char EventKey(int event) {
    if (event >= 0 && event <= 9) return static_cast<char>('0' + event);
    if (event == 10) return '*';
    if (event == 11) return '#';
    if (event >= 12 && event <= 15) return static_cast<char>('A' + event - 12);
    return 0;
}

char TelephoneEvents::Take(const RtpHeader& header) {
    if (header.payloadBytes < 4) return 0;
    int event = header.payload[0];
    bool end = (header.payload[1] & 0x80) != 0;
    bool same = any_ && header.timestamp == timestamp_ && event == event_;
    // A packet with the same timestamp and code is a repeat unless it follows an end packet and is
    // not an end itself. For example, (800,5), (800,5), (800,5 end), (800,5 end) give a single
    // '5'.
    bool begins = !same || (ended_ && !end);
    any_ = true;
    timestamp_ = header.timestamp;
    event_ = event;
    ended_ = end;
    return begins ? EventKey(event) : 0;
}

}  // namespace telephony::sip
