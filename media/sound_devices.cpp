// The computer's sound devices. No wave-audio or speech service is built into the system
// yet, so there is no device to open: every request is answered with null.
#include "media/sound_devices.h"

namespace media {

namespace {

class NoSoundDevices final : public SoundDevices {
  public:
    std::unique_ptr<TagWavePlay> NewWavePlay(const char*, int, int, int) override {
        return nullptr;
    }
    std::unique_ptr<TagTTS> NewTTS() override { return nullptr; }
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
