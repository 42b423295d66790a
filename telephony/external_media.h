// The external media channel of a linked virtual line: the RTP side of the link, named by
// an int id (0 when none), with six operations. This system contains no media stack, so
// the channels every virtual line uses (`NullMediaChannels()`) do nothing: every
// operation returns 0, create leaves the id as it was, and read delivers no data. A real
// media stack would stand behind the same six operations.
#pragma once

#include <cstdint>

namespace telephony {

class ExternalMediaChannels {
  public:
    virtual ~ExternalMediaChannels() = default;

    virtual int Create(int& id) = 0;
    virtual int Start(int id, int payloadType) = 0;
    virtual void Write(int id, const uint8_t* data, int length) = 0;
    // Reads at most length bytes into data; length becomes the number read.
    virtual int Read(int id, uint8_t* data, int& length) = 0;
    virtual void Stop(int id) = 0;
    virtual void Destroy(int id) = 0;
};

// The media channels of this system: none.
ExternalMediaChannels& NullMediaChannels();

}  // namespace telephony
