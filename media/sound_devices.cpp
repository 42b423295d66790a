// The computer's sound devices: the sound card on ALSA, on the device the run key
// SOUND_DEVICE names ("default" when it is not set), read again each time a device opens.
#include "media/sound_devices.h"

#include "base/run_cfg.h"
#include "media/alsa_sound_devices.h"
#include "media/speech_tts.h"

namespace media {

namespace {

class LocalDevices final : public AlsaSoundDevices {
  public:
    LocalDevices() : AlsaSoundDevices([] { return base::RunKeyText("SOUND_DEVICE", "default"); }) {}

    // The speech engine on the loudspeaker, played through this sound card; none without a
    // card to play on, so that speaking fails at once like playing does.
    std::unique_ptr<TagTTS> NewTTS() override {
        if (!DevicePresent(-1, WaveDirection::kOutput)) return nullptr;
        return NewSpeechTTS(*this);
    }
};

}  // namespace

SoundDevices& LocalSoundDevices() {
    static LocalDevices devices;
    return devices;
}

}  // namespace media
