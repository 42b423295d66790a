// The computer's sound card on ALSA as `SoundDevices` (sound_devices.h): players, recorders
// and wave streams on an ALSA PCM device. Wave device id -1 is the default device, whose
// name the owner gives (the run key SOUND_DEVICE for the computer's own); an id n of 0 or
// more is the card "plughw:n".
//
// No device. When the device cannot be found at all, NewWavePlay and NewWaveRecord answer
// null ("no device"), so callers go on without a sound card, and the run log gets one line
// saying so; another such line comes only after the device was back in between. Whether a
// device is there is looked up at most every kProbeMs per device and direction.
//
// Threads: any thread; the probe cache is locked.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "media/alsa_wave_stream.h"
#include "media/sound_devices.h"
#include "platform/clock.h"

namespace media {

class AlsaSoundDevices : public SoundDevices {
  public:
    static constexpr uint32_t kProbeMs = 5000;

    // defaultDevice names the device of id -1 each time one is opened; clock paces the
    // streams (and must outlive them).
    explicit AlsaSoundDevices(std::function<std::string()> defaultDevice,
                              platform::Clock& clock = platform::SystemClock());

    std::unique_ptr<TagWavePlay> NewWavePlay(const char* file, int volume, int deviceId,
                                             int startOffset) override;
    // No speech engine here.
    std::unique_ptr<TagTTS> NewTTS() override { return nullptr; }
    std::unique_ptr<TagWaveRecord> NewWaveRecord(const char* file, int deviceId) override;
    std::unique_ptr<WaveStream> OpenWaveIn(int deviceId, const WaveFormat& format,
                                           WaveNotify& notify, int* error) override;
    std::unique_ptr<WaveStream> OpenWaveOut(int deviceId, const WaveFormat& format,
                                            WaveNotify& notify, int* error) override;

    // The ALSA name of wave device deviceId.
    std::string DeviceName(int deviceId) const;

  protected:
    // False (with the log line) when device deviceId is not there for direction.
    bool DevicePresent(int deviceId, WaveDirection direction);

  private:
    struct Probe {
        bool present = true;
        bool looked = false;
        uint32_t tick = 0;
    };

    std::function<std::string()> defaultDevice_;
    platform::Clock& clock_;
    std::mutex probeMutex_;
    std::map<std::string, Probe> probes_;  // by direction letter and device name
};

}  // namespace media
