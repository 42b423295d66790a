// The sound card on ALSA (alsa_sound_devices.h).
#include "media/alsa_sound_devices.h"

#include "base/log.h"
#include "media/wave_player.h"
#include "media/wave_recorder.h"

namespace media {

AlsaSoundDevices::AlsaSoundDevices(std::function<std::string()> defaultDevice,
                                   platform::Clock& clock)
    : defaultDevice_(std::move(defaultDevice)), clock_(clock) {}

std::string AlsaSoundDevices::DeviceName(int deviceId) const {
    // Any negative id means the default device. A missing callback, or one returning an empty
    // name, falls back to ALSA's "default". Id 2 gives "plughw:2".
    if (deviceId < 0) {
        std::string name = defaultDevice_ ? defaultDevice_() : std::string();
        return name.empty() ? std::string("default") : name;
    }
    return "plughw:" + std::to_string(deviceId);
}

bool AlsaSoundDevices::DevicePresent(int deviceId, WaveDirection direction) {
    const bool input = direction == WaveDirection::kInput;
    const std::string name = DeviceName(deviceId);
    std::lock_guard<std::mutex> lock(probeMutex_);
    // The "i:" and "o:" prefixes keep separate probes for capture and playback on the same device
    // name.
    Probe& probe = probes_[(input ? "i:" : "o:") + name];
    // Ticks are read from the system: the probe interval is real time even under a test clock.
    const uint32_t now = platform::TickCount();
    // Unsigned subtraction keeps the 5000 ms window correct across a tick wraparound.
    if (probe.looked && now - probe.tick < kProbeMs) return probe.present;
    // Only a missing device counts as absent. A busy device or any other open error still counts
    // as present.
    const bool present = ProbeAlsaDevice(name, direction) != kWaveErrNoDevice;
    // A new Probe starts as present and not yet looked at, so the line is written on the first
    // miss and again only after a probe has seen the device return.
    if (!present && (probe.present || !probe.looked)) {
        const std::string line = "Sound card: no wave " + std::string(input ? "input" : "output") +
                                 " device '" + name + "', going on without it";
        base::WriteRunLog(line.c_str());
    }
    probe = Probe{present, true, now};
    return present;
}

std::unique_ptr<TagWavePlay> AlsaSoundDevices::NewWavePlay(const char* file, int volume,
                                                           int deviceId, int startOffset) {
    // The player is created only after the presence check passes; otherwise null is returned.
    if (!DevicePresent(deviceId, WaveDirection::kOutput)) return nullptr;
    return std::make_unique<WavePlayer>(*this, file, volume, deviceId, startOffset);
}

std::unique_ptr<TagWaveRecord> AlsaSoundDevices::NewWaveRecord(const char* file, int deviceId) {
    if (!DevicePresent(deviceId, WaveDirection::kInput)) return nullptr;
    return std::make_unique<WaveRecorder>(*this, file, deviceId);
}

std::unique_ptr<WaveStream> AlsaSoundDevices::OpenWaveIn(int deviceId, const WaveFormat& format,
                                                         WaveNotify& notify, int* error) {
    // Unlike NewWavePlay, this opens the device with no presence check. Failure is reported
    // through *error.
    return OpenAlsaWaveStream(DeviceName(deviceId), WaveDirection::kInput, format, notify, clock_,
                              error);
}

std::unique_ptr<WaveStream> AlsaSoundDevices::OpenWaveOut(int deviceId, const WaveFormat& format,
                                                          WaveNotify& notify, int* error) {
    return OpenAlsaWaveStream(DeviceName(deviceId), WaveDirection::kOutput, format, notify,
                              clock_, error);
}

}  // namespace media
