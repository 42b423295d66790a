// The sound-card player behind `TagWavePlay` (wave_play.h): opens a voice file (WAV of any
// format it can decode, headerless A-law, .VOX through its WAV copy), and plays it block by
// block through a wave output of its `SoundDevices`, whose notification thread reads and
// queues the next block each time one is done.
//
// Threads. The owner's thread (a line's script thread) makes, reopens, stops and destroys the
// player; the output's notification thread reads the file and queues blocks. They share the
// flags (atomics) and the file and position (under fileMutex_). The owner only asks for a
// stop and waits for the notification thread to mark the end.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/vox_file.h"
#include "media/wave_play.h"
#include "media/wave_stream.h"

namespace media {

class SoundDevices;

class WavePlayer final : public TagWavePlay, private WaveNotify {
  public:
    // Block sizes of the file buffer: the default device, and a chosen one.
    static constexpr size_t kDefaultBlockBytes = 81920;
    static constexpr size_t kChosenBlockBytes = 2048;
    // A file must hold at least this much after its first kHeaderRoom bytes.
    static constexpr int64_t kHeaderRoom = 90;
    static constexpr int64_t kMinSoundBytes = 100;
    static constexpr int kOkiAdpcmTag = 23;

    // Opens file and starts playing it at volume (0-100) on output deviceId of devices,
    // startOffset bytes into its sound data. Status() tells how that went.
    WavePlayer(SoundDevices& devices, const char* file, int volume, int deviceId,
               int startOffset);
    ~WavePlayer() override;

    int Status() const override { return status_; }
    void Reopen(const char* file, int volume, int startOffset) override;
    void SetLoop(bool loop) override { loop_.store(loop); }
    bool IsFinished() const override { return finished_.load(); }
    void Stop() override;
    int SetVolume(int volume) override;

  private:
    // What the file's header says of its sound.
    struct Sound {
        int formatTag = 6;
        int channels = 1;
        int samplesPerSec = 8000;
        int bitsPerSample = 8;
        int blockAlign = 1;
    };

    void Open(const char* file, int volume, int startOffset);
    // Reads the header of file_ (length bytes): the sound's format, data offset and total.
    void ReadHeader(int64_t length, bool voxName);
    // Reads the next block at the position and queues it decoded; at the end of the data
    // starts again (loop) or closes the file and finishes.
    void PlayNextBlock();
    size_t ReadBlock();
    // Decodes count bytes of the buffer into pcm_ as 16-bit samples at the volume.
    size_t Decode(size_t count);
    void CloseFile();
    void CloseDevice();
    void Finish() { finished_.store(true); }

    void OnOpen(int handle) override;
    void OnBlock(WaveStream& stream, int index, size_t bytes) override;
    void OnClose() override;

    SoundDevices& devices_;
    const int deviceId_;
    std::unique_ptr<WaveStream> output_;
    std::vector<uint8_t> buffer_;  // one block of the file
    std::vector<uint8_t> pcm_;     // the block decoded, queued to the output
    int status_ = kWavePlayOk;

    std::mutex fileMutex_;  // file_, the offsets, the decoder
    std::FILE* file_ = nullptr;
    Sound sound_;
    int64_t dataOffset_ = kHeaderRoom;
    int64_t total_ = 0;
    int64_t position_ = 0;
    DialogicAdpcm adpcm_;

    std::mutex stopMutex_;  // one Stop at a time
    std::atomic<bool> finished_{true};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> loop_{false};
    std::atomic<int> volume_{100};
};

}  // namespace media
