// The sound-card recorder behind `TagWaveRecord` (wave_record.h): records a wave input of its
// `SoundDevices` into a WAV file of 16-bit linear PCM, 8000 Hz, mono, with a 48-byte header
// (a 20-byte format chunk) whose sizes are written when the recorder goes.
//
// Threads. The owner's thread (a line's script thread) makes, starts, stops and destroys the
// recorder; the input's notification thread appends each recorded block to the file. They
// share the flags (atomics) and the file and byte count (under fileMutex_).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/wave_record.h"
#include "media/wave_stream.h"

namespace media {

class SoundDevices;

class WaveRecorder final : public TagWaveRecord, private WaveNotify {
  public:
    static constexpr size_t kDefaultBlockBytes = 20480;
    static constexpr size_t kChosenBlockBytes = 4096;
    static constexpr size_t kHeaderBytes = 48;
    // The recording format: 16-bit linear PCM, mono, 8000 Hz.
    static constexpr WaveFormat kRecordFormat{1, 1, 8000, 16000, 2, 16};

    // Creates file (replacing one of that name) with a header of zero sizes.
    WaveRecorder(SoundDevices& devices, const char* file, int deviceId);
    // Stops, and when anything was recorded writes the sizes into the header; closes the file.
    ~WaveRecorder() override;

    int Status() const override { return status_; }
    int Start() override;
    bool IsDone() const override { return done_.load(); }
    void Stop() override;
    void Close() override { Stop(); }

    // Bytes of sound recorded so far.
    uint32_t BytesRecorded();

  private:
    void OnOpen(int handle) override;
    void OnBlock(WaveStream& stream, int index, size_t bytes) override;
    void OnClose() override;

    SoundDevices& devices_;
    const int deviceId_;
    int status_ = 0;
    std::unique_ptr<WaveStream> input_;
    std::vector<uint8_t> buffer_;

    std::mutex fileMutex_;  // file_, bytes_
    std::FILE* file_ = nullptr;
    uint32_t bytes_ = 0;

    std::atomic<bool> done_{true};
    std::atomic<bool> stopping_{false};
};

// The 48-byte header of a recording of dataBytes bytes (RIFF size dataBytes + 40).
std::string RecordingHeader(uint32_t dataBytes);

}  // namespace media
