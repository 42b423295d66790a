// Where channels get their sound-card players, recorders, wave streams and speech-engine
// objects. A channel holds a `SoundDevices` (the computer's own by default) and asks it for
// a new one whenever it needs one; tests hand channels their own.
//
// The computer's devices are reached through `LocalSoundDevices()`: the sound card on ALSA
// (alsa_sound_devices.h). Where the machine has no such device, players and recorders are
// answered with null ("no device"), and the channel treats that as a player or recorder that
// could not open its file; a wave stream that cannot be opened reports its error.
#pragma once

#include <memory>

#include "media/tts.h"
#include "media/wave_play.h"
#include "media/wave_record.h"
#include "media/wave_stream.h"

namespace media {

class SoundDevices {
  public:
    virtual ~SoundDevices() = default;

    // A player started on file at volume (0-100) on output deviceId (-1: the default
    // device), startOffset bytes into the sound data. The caller tests its Status().
    // Null when there is no output device at all.
    virtual std::unique_ptr<TagWavePlay> NewWavePlay(const char* file, int volume, int deviceId,
                                                     int startOffset) = 0;

    // A speech object bound to the default audio output; null when there is no engine.
    virtual std::unique_ptr<TagTTS> NewTTS() = 0;

    // A recorder into file from input deviceId (-1: the default device). The caller tests
    // its Status(). Null when there is no input device at all.
    virtual std::unique_ptr<TagWaveRecord> NewWaveRecord(const char* file, int deviceId) = 0;

    // Opens wave input or output deviceId (-1: the default device) in format, with notify
    // as the target of its notices. Null with *error set (kWaveErrNoDevice when there is
    // no such device) when it cannot be opened.
    virtual std::unique_ptr<WaveStream> OpenWaveIn(int deviceId, const WaveFormat& format,
                                                   WaveNotify& notify, int* error) = 0;
    virtual std::unique_ptr<WaveStream> OpenWaveOut(int deviceId, const WaveFormat& format,
                                                    WaveNotify& notify, int* error) = 0;
};

// The computer's sound card and speech engine, shared by all channels.
SoundDevices& LocalSoundDevices();

}  // namespace media
