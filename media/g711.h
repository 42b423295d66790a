// G.711 sample conversion for telephone audio: 8-bit A-law and mu-law bytes to 16-bit
// linear samples and back. Every voice-file operation that needs linear samples (speech-unit
// analysis, mixing, automatic gain) expands with ExpandG711; files written as A-law go
// through CompressALaw.
//
// The expansion is the system's own: one table of segment biases serves both laws, A-law
// bytes being folded onto the mu-law layout first (XOR 0x2A). Files rendered by older
// versions of the system were analysed with exactly this expansion, so it is kept as it is.
#pragma once

#include <cstdint>

namespace media {

// A-law silence: the byte an idle A-law line carries.
inline constexpr uint8_t kALawSilence = 0xD5;

// One 8-bit sample to 16-bit linear; alaw selects A-law, otherwise mu-law.
inline int ExpandG711(uint8_t byte, bool alaw) {
    static constexpr int kBias[8] = {0, 132, 396, 924, 1980, 4092, 8316, 16764};
    if (alaw) byte ^= 0x2A;
    const uint8_t u = static_cast<uint8_t>(~byte);
    const int segment = (u >> 4) & 7;
    const int magnitude = ((u & 0x0F) << (segment + 3)) + kBias[segment];
    return (u & 0x80) != 0 ? -magnitude : magnitude;
}

// One 16-bit linear sample to A-law (the standard encoder: 13-bit magnitude, segment ends
// 31 ... 4095, even bits inverted).
inline uint8_t CompressALaw(int sample) {
    static constexpr int kSegmentEnd[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
    int pcm = sample >> 3;
    uint8_t mask;
    if (pcm >= 0) {
        mask = 0xD5;
    } else {
        mask = 0x55;
        pcm = -pcm - 1;
    }
    int segment = 0;
    while (segment < 8 && pcm > kSegmentEnd[segment])
        ++segment;
    if (segment >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int value = segment << 4;
    value |= segment < 2 ? (pcm >> 1) & 0x0F : (pcm >> segment) & 0x0F;
    return static_cast<uint8_t>(value ^ mask);
}

// One 16-bit linear sample to mu-law (the standard G.711 encoder, bias 0x84).
inline uint8_t CompressMuLaw(int sample) {
    constexpr int kBias = 0x84;
    constexpr int kClip = 32635;
    const int sign = sample < 0 ? 0x80 : 0;
    int magnitude = sample < 0 ? -sample : sample;
    if (magnitude > kClip) magnitude = kClip;
    magnitude += kBias;
    int exponent = 7;
    for (int mask = 0x4000; (magnitude & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (magnitude >> (exponent + 3)) & 0x0F;
    return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

}  // namespace media
