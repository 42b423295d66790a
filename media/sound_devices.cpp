// The computer's sound devices. No wave-audio service is built into the system yet, so
// there is no device to open: every request is answered with null, except the speech
// engine, whose utterances then have no player to play them.
#include "media/sound_devices.h"

#include "media/speech_tts.h"

namespace media {

namespace {

class NoSoundDevices final : public SoundDevices {
  public:
    std::unique_ptr<TagWavePlay> NewWavePlay(const char*, int, int, int) override {
        return nullptr;
    }
    std::unique_ptr<TagTTS> NewTTS() override { return NewSpeechTTS(*this); }
    std::unique_ptr<TagWaveRecord> NewWaveRecord(const char*, int) override { return nullptr; }
    std::unique_ptr<WaveStream> OpenWaveIn(int, const WaveFormat&, WaveNotify&,
                                           int* error) override {
        *error = kWaveErrNoDevice;
        return nullptr;
    }
    std::unique_ptr<WaveStream> OpenWaveOut(int, const WaveFormat&, WaveNotify&,
                                            int* error) override {
        *error = kWaveErrNoDevice;
        return nullptr;
    }
};

}  // namespace

SoundDevices& LocalSoundDevices() {
    static NoSoundDevices devices;
    return devices;
}

}  // namespace media
