// The sound-card recorder: records the computer's wave input into a WAV file (16-bit
// linear PCM, 8000 Hz, mono) on a notification thread of its own. Virtual lines use one
// per `Record`; they get it from `SoundDevices` (sound_devices.h).
#pragma once

namespace media {

class TagWaveRecord {
  public:
    // Stops, finalises the WAV header and closes the file.
    virtual ~TagWaveRecord() = default;

    // 0, or -1 when the file could not be created.
    virtual int Status() const = 0;

    // Starts recording: 0; -1 no file; -2 the capture thread did not start; -3 the wave
    // input cannot be opened.
    virtual int Start() = 0;

    // True when recording has ended (stopped, or ended by a device error).
    virtual bool IsDone() const = 0;

    virtual void Stop() = 0;
    virtual void Close() = 0;
};

}  // namespace media
