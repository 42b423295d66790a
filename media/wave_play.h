// The sound-card player: plays one voice file through the computer's wave output, in
// the background, on a notification thread of its own. Channels use it for local play
// and loop play; they get players from `SoundDevices` (sound_devices.h), never by
// naming the platform service behind them.
#pragma once

namespace media {

// Status codes of a player after it was made or reopened.
enum WavePlayStatus : int {
    kWavePlayOk = 0,         // playing started
    kWavePlayNoFile = -1,    // the file cannot be opened
    kWavePlayTooShort = -2,  // too little sound data, or the playback thread did not start
    kWavePlayNoOutput = -3,  // the wave output cannot be opened
};

// One player. Used by one line's script thread; the player's own thread shares its
// flags. Destroying a player stops it and ends its thread.
class TagWavePlay {
  public:
    virtual ~TagWavePlay() = default;

    // kWavePlayOk when playing started, a negative WavePlayStatus when not.
    virtual int Status() const = 0;

    // Stops and plays another file with the same player, startOffset bytes into its
    // sound data. Sets the status as making a new player would.
    virtual void Reopen(const char* file, int volume, int startOffset) = 0;

    // When set, the file starts again at its first sound byte whenever it ends.
    virtual void SetLoop(bool loop) = 0;

    // True when playing has ended or failed.
    virtual bool IsFinished() const = 0;

    virtual void Stop() = 0;

    // volume 0-100. 0, -2 on a platform error, -1 without a device.
    virtual int SetVolume(int volume) = 0;
};

}  // namespace media
