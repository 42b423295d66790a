// Block-wise wave input and output: an open capture or playback device of the sound card
// that takes blocks of audio from its owner and hands each one back with a notice when it
// has been recorded or played. Virtual lines carry a linked call's audio through a pair of
// them; they get them from `SoundDevices` (sound_devices.h).
//
// Threads. Notices come on the device's own notification thread. Blocks queued stay the
// device's until their notice; the owner keeps them alive until Close has returned, and
// after Close (or the destructor) returns no notice comes any more.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media {

struct WaveFormat {
    int formatTag = 0;  // 1 linear PCM, 6 A-law
    int channels = 1;
    int samplesPerSec = 8000;
    int avgBytesPerSec = 8000;
    int blockAlign = 1;
    int bitsPerSample = 8;
};

// Telephone audio as A-law: 8000 one-byte samples a second.
inline constexpr WaveFormat kALawFormat{6, 1, 8000, 8000, 1, 8};

// The error of opening a wave device that does not exist.
inline constexpr int kWaveErrNoDevice = 2;

class WaveStream;

// The owner's side of a device: its notices.
class WaveNotify {
  public:
    virtual void OnOpen(int handle) = 0;
    // Block index has been recorded (bytes of audio in it) or played (bytes 0).
    virtual void OnBlock(WaveStream& stream, int index, size_t bytes) = 0;
    virtual void OnClose() = 0;

  protected:
    ~WaveNotify() = default;
};

class WaveStream {
  public:
    // Closes the device when it is still open.
    virtual ~WaveStream() = default;

    // The device handle, for the logs.
    virtual int Handle() const = 0;
    // Hands block index (size bytes at data) to the device: an input fills it, an output
    // plays it. 0 or a device error.
    virtual int Queue(int index, uint8_t* data, size_t size) = 0;
    // Input: starts capturing. 0 or a device error.
    virtual int Start() = 0;
    // Gives back every queued block unfinished.
    virtual int Reset() = 0;
    // Stops and closes the device; queued blocks are dropped. 0 or a device error.
    virtual int Close() = 0;
};

}  // namespace media
