// The sound-card player (wave_player.h): opening a voice file the way the sound card plays
// it, and the block-by-block play on the output's notification thread.
#include "media/wave_player.h"

#include <cstdarg>
#include <cstring>

#include "base/format_text.h"
#include "base/log.h"
#include "engine/operator_alert.h"
#include "media/alsa_wave_stream.h"
#include "media/g711.h"
#include "media/sound_devices.h"
#include "platform/clock.h"
#include "platform/native_path.h"

namespace media {

namespace {

constexpr uint32_t kStopStepMs = 50;
constexpr int kStopSteps = 100;         // Stop waits at most 5000 ms for the end
constexpr int kDestroySteps = 10;       // the destructor 500 ms more
constexpr size_t kMaxFormatBytes = 18;  // what is used of the format chunk
// A Dialogic ADPCM byte holds two 4-bit samples, each queued as 2 bytes; an A-law or mu-law byte
// becomes only 2.
constexpr int kDecodedPerByte = 4;      // the most 16-bit bytes one file byte becomes

void PlayAlert(const std::string& text) {
    engine::RaiseOperatorAlert({"出错了Play()", text, ""});
}

uint32_t Get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int Get16(const uint8_t* p) {
    return p[0] | p[1] << 8;
}

// False on a failed seek or a short read, so callers never use a partly filled header.
bool ReadAt(std::FILE* f, int64_t at, uint8_t* out, size_t size) {
    return std::fseek(f, static_cast<long>(at), SEEK_SET) == 0 &&
           std::fread(out, 1, size, f) == size;
}

}  // namespace

WavePlayer::WavePlayer(SoundDevices& devices, const char* file, int volume, int deviceId,
                       int startOffset)
    : devices_(devices), deviceId_(deviceId) {
    // The default output (deviceId -1) reads 81920-byte blocks and a chosen device 2048-byte
    // blocks; pcm_ holds kDecodedPerByte times that, so a 2048-byte block has 8192 bytes of room.
    buffer_.resize(deviceId == -1 ? kDefaultBlockBytes : kChosenBlockBytes);
    pcm_.resize(buffer_.size() * kDecodedPerByte);
    Open(file, volume, startOffset);
}

// Stop has already waited up to 5000 ms; this waits 500 ms more, then marks the end anyway before
// the device is closed.
WavePlayer::~WavePlayer() {
    Stop();
    for (int i = 0; i < kDestroySteps && !finished_.load(); ++i)
        platform::SleepMs(kStopStepMs);
    Finish();
    CloseDevice();
}

// Stopping first keeps the notification thread from reading the old file while Open replaces file_
// and the offsets.
void WavePlayer::Reopen(const char* file, int volume, int startOffset) {
    Stop();
    CloseDevice();
    Open(file, volume, startOffset);
}

// Opening: a .VOX name plays from its WAV copy; the file must hold kMinSoundBytes beyond
// kHeaderRoom; then the header, the output in the decoded format, and the first block.
void WavePlayer::Open(const char* file, int volume, int startOffset) {
    const std::string name = file != nullptr ? file : "";
    const bool voxName = HasVoxExtension(name);
    // Marked finished until the output is open, and the flag from an earlier Stop is cleared so it
    // cannot end the new play.
    finished_.store(true);
    stopRequested_.store(false);
    if (voxName) RefreshVoxWave(name);
    const std::string playName = voxName ? VoxWaveName(name) : name;
    std::FILE* f = std::fopen(platform::NativePath(playName).c_str(), "rb");
    if (f == nullptr) {
        PlayAlert(base::FormatText("打不开'%s'", name.c_str()));
        status_ = kWavePlayNoFile;
        return;
    }
    int64_t length = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) length = std::ftell(f);
    // A length of -1 from a failed seek also fails here. For example, a 189-byte file leaves 99
    // bytes after kHeaderRoom and is too short, while a 190-byte file passes.
    if (length - kHeaderRoom < kMinSoundBytes) {
        std::fclose(f);
        status_ = kWavePlayTooShort;
        return;
    }

    WaveFormat format;
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        file_ = f;
        ReadHeader(length, voxName);
        const int64_t align = sound_.blockAlign > 0 ? sound_.blockAlign : 1;
        // The offset is rounded down to whole blocks: 1001 with blockAlign 2 gives 1000. A start
        // past the data reads nothing, so play ends or, when looping, starts from the beginning.
        const int64_t offset = startOffset > 0 ? startOffset - startOffset % align : 0;
        position_ = dataOffset_ + offset;
        adpcm_.Restart();
        // The output always takes 16-bit linear PCM at the file's rate; 8000 Hz mono gives 16000
        // bytes a second and blockAlign 2. ADPCM decodes to one channel.
        const int channels = sound_.formatTag == kOkiAdpcmTag ? 1 : sound_.channels;
        format = WaveFormat{1, channels, sound_.samplesPerSec, sound_.samplesPerSec * 2 * channels,
                            2 * channels, 16};
    }
    const bool decodable = (sound_.formatTag == 1 && (sound_.bitsPerSample == 8 ||
                                                      sound_.bitsPerSample == 16)) ||
                           ((sound_.formatTag == 6 || sound_.formatTag == 7) &&
                            sound_.bitsPerSample == 8) ||
                           sound_.formatTag == kOkiAdpcmTag;
    // Without a decodable format no output is opened and this error code is logged.
    int error = kWaveErrBadFormat;
    if (decodable) output_ = devices_.OpenWaveOut(deviceId_, format, *this, &error);
    if (!output_) {
        CloseFile();
        // The output's thread did not start; wave_play.h reports that as kWavePlayTooShort.
        if (error == kWaveErrNoThread) {
            status_ = kWavePlayTooShort;
            return;
        }
        base::WriteRunLog(base::FormatText("waveOutOpen Err. [%d], id=%d", error, deviceId_).c_str());
        status_ = kWavePlayNoOutput;
        return;
    }
    SetVolume(volume);
    status_ = kWavePlayOk;
    // Cleared before the first block is queued, so that the block's notice is not ignored by
    // OnBlock.
    finished_.store(false);
    PlayNextBlock();
}

// The header: a file not beginning with "RIFF" is headerless (A-law, or ADPCM for a .VOX
// name). Otherwise the format chunk at byte 12 and the chunk after it; a chunk that is not
// "data" is skipped once. The data never reaches past the file's end.
void WavePlayer::ReadHeader(int64_t length, bool voxName) {
    uint8_t head[20 + kMaxFormatBytes] = {};
    sound_ = Sound{};
    if (!ReadAt(file_, 0, head, 20) || std::memcmp(head, "RIFF", 4) != 0) {
        // A headerless file that is not a .VOX keeps the Sound defaults: A-law, 8000 Hz, 8 bits.
        if (voxName) sound_ = Sound{kOkiAdpcmTag, 1, 8000, 4, 1};
        dataOffset_ = 0;
        total_ = length;
        return;
    }
    const uint32_t formatSize = Get32(head + 16);
    // The format fields are read only when the chunk holds at least 16 bytes; a shorter one leaves
    // formatTag 0, which Open does not decode.
    const size_t used = formatSize < kMaxFormatBytes ? formatSize : kMaxFormatBytes;
    sound_.formatTag = 0;  // unless the format chunk says otherwise: nothing to decode
    if (used >= 16 && ReadAt(file_, 20, head + 20, used)) {
        sound_.formatTag = Get16(head + 20);
        sound_.channels = Get16(head + 22);
        sound_.samplesPerSec = static_cast<int>(Get32(head + 24) & 0x7FFFFFFF);
        sound_.blockAlign = Get16(head + 32);
        sound_.bitsPerSample = Get16(head + 34);
    }
    // The chunk after the format chunk; one non-"data" chunk there, such as a list chunk, is
    // stepped over.
    int64_t at = 20 + static_cast<int64_t>(formatSize);
    uint8_t chunk[8] = {};
    bool found = ReadAt(file_, at, chunk, 8);
    if (found && std::memcmp(chunk, "data", 4) != 0) {
        at += 8 + static_cast<int64_t>(Get32(chunk + 4));
        found = ReadAt(file_, at, chunk, 8);
    }
    // With no data chunk, the offset and the total are both the file's length, so ReadBlock finds
    // nothing to play.
    dataOffset_ = found ? at + 8 : length;
    total_ = found ? dataOffset_ + static_cast<int64_t>(Get32(chunk + 4)) : length;
    if (total_ > length) total_ = length;
}

// At the end of the data, the position goes back to the data start and the decoder restarts,
// returning 0 so PlayNextBlock decides whether to loop. With total 10000, position 9000 and a
// 2048-byte buffer, 1000 bytes are read.
size_t WavePlayer::ReadBlock() {
    if (position_ >= total_) {
        position_ = dataOffset_;
        adpcm_.Restart();
        return 0;
    }
    const int64_t left = total_ - position_;
    const size_t want = left < static_cast<int64_t>(buffer_.size()) ? static_cast<size_t>(left)
                                                                      : buffer_.size();
    size_t got = 0;
    if (std::fseek(file_, static_cast<long>(position_), SEEK_SET) == 0)
        got = std::fread(buffer_.data(), 1, want, file_);
    if (got == 0) {
        position_ = dataOffset_;
        adpcm_.Restart();
        return 0;
    }
    position_ += static_cast<int64_t>(got);
    return got;
}

size_t WavePlayer::Decode(size_t count) {
    const int volume = volume_.load();
    size_t out = 0;
    // Each sample is scaled by the volume and stored little-endian: 1000 at volume 50 gives 500,
    // the bytes 0xF4 0x01.
    auto put = [&](int sample) {
        const int scaled = sample * volume / 100;
        pcm_[out++] = static_cast<uint8_t>(scaled & 0xFF);
        pcm_[out++] = static_cast<uint8_t>((scaled >> 8) & 0xFF);
    };
    const uint8_t* in = buffer_.data();
    switch (sound_.formatTag) {
        case 6:
        case 7:
            for (size_t i = 0; i < count; ++i)
                put(ExpandG711(in[i], sound_.formatTag == 6));
            break;
        case kOkiAdpcmTag:
            for (size_t i = 0; i < count; ++i) {
                // The high nibble is the earlier sample.
                put(adpcm_.Decode(static_cast<uint8_t>(in[i] >> 4)));
                put(adpcm_.Decode(static_cast<uint8_t>(in[i] & 0x0F)));
            }
            break;
        default:
            if (sound_.bitsPerSample == 16) {
                // An odd last byte of 16-bit data is dropped.
                for (size_t i = 0; i + 1 < count; i += 2)
                    put(static_cast<int16_t>(in[i] | in[i + 1] << 8));
            } else {
                for (size_t i = 0; i < count; ++i)
                    put((in[i] - 128) * 256);
            }
    }
    return out;
}

// This runs under fileMutex_ both from Open on the owner's thread and from OnBlock on the
// notification thread.
void WavePlayer::PlayNextBlock() {
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_ == nullptr || !output_) {
        Finish();
        return;
    }
    size_t count = ReadBlock();
    // The first ReadBlock reset the position at the end, so the second reads from the data start.
    if (count == 0 && loop_.load()) count = ReadBlock();
    if (count == 0) {
        std::fclose(file_);
        file_ = nullptr;
        Finish();
        return;
    }
    const size_t bytes = Decode(count);
    // Only one block is queued at a time: the next one is read when this one's notice arrives.
    const int rc = output_->Queue(0, pcm_.data(), bytes);
    if (rc != 0) {
        PlayAlert(base::FormatText("waveOutWrite Err. [%d]", rc));
        Finish();
    }
}

void WavePlayer::OnOpen(int) {}
void WavePlayer::OnClose() {}

// A block was played, or given back by a reset.
void WavePlayer::OnBlock(WaveStream&, int, size_t) {
    if (finished_.load()) return;
    // A stop ends play at the next notice instead of queuing another block.
    if (stopRequested_.load()) {
        Finish();
        return;
    }
    PlayNextBlock();
}

void WavePlayer::Stop() {
    std::lock_guard<std::mutex> stopping(stopMutex_);
    if (output_) {
        stopRequested_.store(true);
        // On the default output, Reset gives the queued block back at once so its notice finishes
        // play. A chosen device instead waits for the block to finish, up to 5000 ms.
        if (deviceId_ == -1) output_->Reset();
        for (int i = 0; i < kStopSteps && !finished_.load(); ++i)
            platform::SleepMs(kStopStepMs);
    }
    CloseFile();
}

int WavePlayer::SetVolume(int volume) {
    if (!output_) return -1;
    // The value is clamped, so 150 becomes 100 and -5 becomes 0; Decode applies it from the next
    // block.
    volume_.store(volume < 0 ? 0 : volume > 100 ? 100 : volume);
    return 0;
}

void WavePlayer::CloseFile() {
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
}

void WavePlayer::CloseDevice() {
    if (!output_) return;
    // Reset gives back any queued block before Close, and after Close no more notices come, so the
    // buffers can be reused.
    output_->Reset();
    output_->Close();
    output_.reset();
}

}  // namespace media
