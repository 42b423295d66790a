// ALSA wave streams: one PCM device in non-blocking mode and one notification thread that
// moves queued blocks in chunks of 20 ms, paced by the stream's clock (alsa_wave_stream.h).
//
// Threads. The owner (one thread at a time) calls Queue, Start, Reset and Close; the stream's
// thread does every transfer and every notice. The queue, the flags and the pacing count are
// guarded by mutex_; the thread never holds it while it transfers or notifies, so a notice
// may queue the block again. Reset and Close hand their work to the thread and wait for it,
// so when they return the blocks are back (Reset) or the thread has ended (Close).
#include "media/alsa_wave_stream.h"

#include <alsa/asoundlib.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <deque>
#include <mutex>
#include <vector>

#include "media/g711.h"
#include "platform/thread.h"
#include "platform/wake_event.h"

namespace media {

namespace {

constexpr int kChunksPerSecond = 50;        // 20 ms per transfer
constexpr unsigned kDeviceLatencyUs = 200000;  // the ALSA buffer
constexpr uint32_t kIdleWaitMs = 100;       // nothing queued: look again after this
constexpr uint32_t kPaceWaitMs = 5;         // ahead of the clock: look again after this
constexpr int kDeviceWaitMs = 10;           // the device has no room or no data yet
constexpr uint32_t kDrainLimitMs = kOutputLeadMs + 100;
constexpr uint64_t kNoticeEarlyMs = 50;  // an output block's notice, before its end
constexpr size_t kThreadStackBytes = 256 * 1024;

std::atomic<int> nextHandle{1};

// ALSA reports configuration trouble on stderr; the system reports through its own results.
void QuietAlsa(const char*, int, const char*, int, const char*, ...) {}

void InstallQuietErrors() {
    static const bool installed = [] {
        snd_lib_error_set_handler(&QuietAlsa);
        return true;
    }();
    (void)installed;
}

int OpenError(int alsaError) {
    switch (-alsaError) {
        case EBUSY:
        case EAGAIN:
            return kWaveErrBusy;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EINVAL:
            return kWaveErrNoDevice;
        default:
            return kWaveErrGeneral;
    }
}

class AlsaWaveStream final : public WaveStream {
  public:
    AlsaWaveStream(snd_pcm_t* pcm, WaveDirection direction, const WaveFormat& format,
                   WaveNotify& notify, platform::Clock& clock)
        : pcm_(pcm),
          input_(direction == WaveDirection::kInput),
          format_(format),
          sampleBytes_(format.bitsPerSample == 16 ? 2 : 1),
          frameBytes_(static_cast<size_t>(sampleBytes_ * format.channels)),
          chunkFrames_(static_cast<size_t>(format.samplesPerSec / kChunksPerSecond > 0
                                               ? format.samplesPerSec / kChunksPerSecond
                                               : 1)),
          notify_(notify),
          clock_(clock),
          handle_(nextHandle.fetch_add(1)) {
        samples_.resize(chunkFrames_ * static_cast<size_t>(format.channels));
    }

    ~AlsaWaveStream() override { Close(); }

    bool StartThread() { return thread_.Start([this] { Run(); }, kThreadStackBytes); }

    int Handle() const override { return handle_; }

    int Queue(int index, uint8_t* data, size_t size) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_ || failed_) return kWaveErrGeneral;
            queue_.push_back(Block{index, data, size, 0});
        }
        wake_.Notify();
        return 0;
    }

    int Start() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_ || failed_) return kWaveErrGeneral;
            if (input_ && !started_) {
                started_ = true;
                baseTick_ = clock_.TickCount();
                framesMoved_ = 0;
            }
        }
        wake_.Notify();
        return 0;
    }

    int Reset() override {
        uint32_t ticket;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return 0;
            ticket = ++resetsAsked_;
        }
        wake_.Notify();
        WaitFor([&] { return resetsDone_ >= ticket || threadEnded_; });
        return 0;
    }

    int Close() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closing_) return 0;
            closing_ = true;
        }
        wake_.Notify();
        thread_.Join();
        if (!input_ && drainOnClose_) Drain();
        snd_pcm_drop(pcm_);
        snd_pcm_close(pcm_);
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        return 0;
    }

  private:
    struct Block {
        int index;
        uint8_t* data;
        size_t size;
        size_t done;  // bytes moved so far
    };

    template <class Done>
    void WaitFor(Done&& done) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (done()) return;
            }
            acknowledged_.Wait(kIdleWaitMs);
        }
    }

    // Frames the clock allows now, beyond those already moved. Called under mutex_.
    size_t FramesDue() {
        const uint64_t rate = static_cast<uint64_t>(format_.samplesPerSec);
        const uint32_t elapsed = clock_.TickCount() - baseTick_;
        uint64_t due = static_cast<uint64_t>(elapsed) * rate / 1000;
        if (!input_) {
            // An output that ran dry starts a new count rather than rushing to catch up.
            const uint64_t buffered = rate * kDeviceLatencyUs / 1000000;
            if (due > framesMoved_ + buffered) {
                baseTick_ = clock_.TickCount();
                framesMoved_ = 0;
                due = 0;
            }
            due += rate * kOutputLeadMs / 1000;
        }
        return due > framesMoved_ ? static_cast<size_t>(due - framesMoved_) : 0;
    }

    void Run() {
        notify_.OnOpen(handle_);
        std::unique_lock<std::mutex> lock(mutex_);
        while (!closing_) {
            if (resetsDone_ != resetsAsked_) {
                DoReset(lock);
                continue;
            }
            if (queue_.empty() || (input_ && !started_) || failed_) {
                lock.unlock();
                wake_.Wait(kIdleWaitMs);
                lock.lock();
                continue;
            }
            if (!input_ && !outputBased_) {
                outputBased_ = true;
                baseTick_ = clock_.TickCount();
                framesMoved_ = 0;
            }
            if (!MoveChunk(lock, false)) {
                lock.unlock();
                wake_.Wait(kPaceWaitMs);
                lock.lock();
            }
        }
        threadEnded_ = true;
        lock.unlock();
        acknowledged_.Notify();
        notify_.OnClose();
    }

    // Moves a chunk of the front block, as far as the clock allows, and gives the block back
    // when it is complete (an output block once the clock has nearly played it). false when
    // nothing could be done (nothing due, or the device not ready).
    bool MoveChunk(std::unique_lock<std::mutex>& lock, bool noWait) {
        if (queue_.empty()) return false;
        Block& front = queue_.front();
        size_t framesLeft = (front.size - front.done) / frameBytes_;
        long moved = 0;
        if (framesLeft > 0) {
            size_t frames = framesLeft < chunkFrames_ ? framesLeft : chunkFrames_;
            const size_t allowed = FramesDue();
            if (frames > allowed) frames = allowed;
            if (frames == 0) return false;
            uint8_t* at = front.data + front.done;
            lock.unlock();
            moved = input_ ? ReadFrames(at, frames, noWait) : WriteFrames(at, frames);
            lock.lock();
            if (moved < 0) {
                failed_ = true;
                HandBackAll(lock);
                return false;
            }
            front.done += static_cast<size_t>(moved) * frameBytes_;
            framesMoved_ += static_cast<uint64_t>(moved);
            framesLeft = (front.size - front.done) / frameBytes_;
            if (framesLeft > 0) return moved > 0;
        }
        if (!input_ && !noWait && !NearlyPlayed()) return moved > 0;
        const Block block = front;
        queue_.pop_front();
        if (!input_ && queue_.empty()) drainOnClose_ = true;
        lock.unlock();
        notify_.OnBlock(*this, block.index, input_ ? block.done : 0);
        lock.lock();
        return true;
    }

    // Output: the clock is within kNoticeEarlyMs of the end of what was written, so the owner
    // has that long to queue the next block before the device runs dry. Under mutex_.
    bool NearlyPlayed() const {
        const uint64_t rate = static_cast<uint64_t>(format_.samplesPerSec);
        const uint64_t played =
            static_cast<uint64_t>(clock_.TickCount() - baseTick_) * rate / 1000;
        return played + rate * kNoticeEarlyMs / 1000 >= framesMoved_;
    }

    // Gives every queued block back unfinished. Called under mutex_.
    void HandBackAll(std::unique_lock<std::mutex>& lock) {
        std::deque<Block> blocks;
        blocks.swap(queue_);
        lock.unlock();
        for (const Block& block : blocks)
            notify_.OnBlock(*this, block.index, input_ ? block.done : 0);
        lock.lock();
    }

    void DoReset(std::unique_lock<std::mutex>& lock) {
        const uint32_t ticket = resetsAsked_;
        if (input_ && started_ && !failed_) {
            // What the clock has reached belongs to the recording.
            while (MoveChunk(lock, true)) {
            }
        }
        const bool playing = !queue_.empty();
        HandBackAll(lock);
        if (input_ || playing) {
            snd_pcm_drop(pcm_);
            snd_pcm_prepare(pcm_);
            drainOnClose_ = false;
        }
        started_ = false;
        outputBased_ = false;
        resetsDone_ = ticket;
        lock.unlock();
        acknowledged_.Notify();
        lock.lock();
    }

    // Reads frames into at (converted to the stream's format): the count read, 0 when the
    // device has none yet, negative on a device error it cannot recover from.
    long ReadFrames(uint8_t* at, size_t frames, bool noWait) {
        snd_pcm_sframes_t got = snd_pcm_readi(pcm_, samples_.data(), frames);
        if (got == -EAGAIN) {
            if (!noWait) snd_pcm_wait(pcm_, kDeviceWaitMs);
            return 0;
        }
        if (got < 0) {
            if (snd_pcm_recover(pcm_, static_cast<int>(got), 1) < 0) return -1;
            snd_pcm_start(pcm_);
            return 0;
        }
        const size_t count = static_cast<size_t>(got) * static_cast<size_t>(format_.channels);
        for (size_t i = 0; i < count; ++i) {
            const int s = samples_[i];
            switch (format_.formatTag) {
                case 6:
                    at[i] = CompressALaw(s);
                    break;
                case 7:
                    at[i] = CompressMuLaw(s);
                    break;
                default:
                    if (sampleBytes_ == 2) {
                        at[2 * i] = static_cast<uint8_t>(s & 0xFF);
                        at[2 * i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
                    } else {
                        at[i] = static_cast<uint8_t>((s >> 8) + 128);
                    }
            }
        }
        return got;
    }

    long WriteFrames(const uint8_t* at, size_t frames) {
        const size_t count = frames * static_cast<size_t>(format_.channels);
        for (size_t i = 0; i < count; ++i) {
            int s;
            switch (format_.formatTag) {
                case 6:
                    s = ExpandG711(at[i], true);
                    break;
                case 7:
                    s = ExpandG711(at[i], false);
                    break;
                default:
                    s = sampleBytes_ == 2 ? static_cast<int16_t>(at[2 * i] | (at[2 * i + 1] << 8))
                                          : (at[i] - 128) * 256;
            }
            samples_[i] = static_cast<int16_t>(s);
        }
        snd_pcm_sframes_t put = snd_pcm_writei(pcm_, samples_.data(), frames);
        if (put == -EAGAIN) {
            snd_pcm_wait(pcm_, kDeviceWaitMs);
            return 0;
        }
        if (put < 0) return snd_pcm_recover(pcm_, static_cast<int>(put), 1) < 0 ? -1 : 0;
        return put;
    }

    // Lets the last written audio play out, at most kDrainLimitMs: until the clock says it
    // has played, or the device has nothing left.
    void Drain() {
        const uint64_t rate = static_cast<uint64_t>(format_.samplesPerSec);
        for (uint32_t waited = 0; waited < kDrainLimitMs; waited += kPaceWaitMs) {
            const uint64_t played =
                static_cast<uint64_t>(clock_.TickCount() - baseTick_) * rate / 1000;
            snd_pcm_sframes_t delay = 0;
            if (played >= framesMoved_ || snd_pcm_delay(pcm_, &delay) < 0 || delay <= 0) return;
            platform::SleepMs(kPaceWaitMs);
        }
    }

    snd_pcm_t* const pcm_;
    const bool input_;
    const WaveFormat format_;
    const int sampleBytes_;
    const size_t frameBytes_;
    const size_t chunkFrames_;
    WaveNotify& notify_;
    platform::Clock& clock_;
    const int handle_;
    std::vector<int16_t> samples_;  // the thread's conversion buffer

    std::mutex mutex_;
    std::deque<Block> queue_;
    bool started_ = false;      // input: capturing
    bool outputBased_ = false;  // output: the pacing count runs
    bool closing_ = false;
    bool failed_ = false;  // a device error ended the transfers
    bool threadEnded_ = false;
    bool drainOnClose_ = false;  // output: everything queued was written
    uint32_t resetsAsked_ = 0;
    uint32_t resetsDone_ = 0;
    uint32_t baseTick_ = 0;
    uint64_t framesMoved_ = 0;

    platform::WakeEvent wake_;          // the thread sleeps on it
    platform::WakeEvent acknowledged_;  // the owner waits on it in Reset
    platform::Thread thread_;
};

bool FormatSupported(const WaveFormat& format) {
    if (format.channels < 1 || format.channels > 8) return false;
    if (format.samplesPerSec < 1000 || format.samplesPerSec > 192000) return false;
    switch (format.formatTag) {
        case 1:
            return format.bitsPerSample == 8 || format.bitsPerSample == 16;
        case 6:
        case 7:
            return format.bitsPerSample == 8;
        default:
            return false;
    }
}

}  // namespace

std::unique_ptr<WaveStream> OpenAlsaWaveStream(const std::string& device, WaveDirection direction,
                                               const WaveFormat& format, WaveNotify& notify,
                                               platform::Clock& clock, int* error) {
    InstallQuietErrors();
    if (!FormatSupported(format)) {
        *error = kWaveErrBadFormat;
        return nullptr;
    }
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream =
        direction == WaveDirection::kInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    int rc = snd_pcm_open(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK);
    if (rc < 0) {
        *error = OpenError(rc);
        return nullptr;
    }
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED,
                            static_cast<unsigned>(format.channels),
                            static_cast<unsigned>(format.samplesPerSec), 1, kDeviceLatencyUs);
    if (rc < 0) {
        snd_pcm_close(pcm);
        *error = kWaveErrBadFormat;
        return nullptr;
    }
    auto opened = std::make_unique<AlsaWaveStream>(pcm, direction, format, notify, clock);
    if (!opened->StartThread()) {
        *error = kWaveErrNoThread;
        return nullptr;  // the destructor closes the device
    }
    *error = 0;
    return opened;
}

int ProbeAlsaDevice(const std::string& device, WaveDirection direction) {
    InstallQuietErrors();
    snd_pcm_t* pcm = nullptr;
    const snd_pcm_stream_t stream =
        direction == WaveDirection::kInput ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK;
    const int rc = snd_pcm_open(&pcm, device.c_str(), stream, SND_PCM_NONBLOCK);
    if (rc < 0) return OpenError(rc);
    snd_pcm_close(pcm);
    return 0;
}

}  // namespace media
