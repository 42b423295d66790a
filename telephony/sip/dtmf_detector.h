// Keys in the audio itself (in-band DTMF), for far ends that send neither telephone events
// nor SIP INFO: a Goertzel filter bank over each 20 ms frame. A key counts when one row and
// one column tone carry most of the frame's energy in two frames in a row; it is reported
// once, and again only after a frame without it. Also makes the tones of a key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace telephony::sip {

class DtmfDetector {
  public:
    // One frame of linear samples; the key it completes, or 0.
    char Frame(const int16_t* samples, size_t count);

  private:
    char candidate_ = 0;
    int frames_ = 0;
    bool reported_ = false;
};

// Fills count samples of the key's two tones from sample index start (about -10 dBm0 each);
// false for a character that is no key.
bool DtmfTone(char key, size_t start, int16_t* samples, size_t count);

}  // namespace telephony::sip
