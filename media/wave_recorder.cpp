// The sound-card recorder (wave_recorder.h).
#include "media/wave_recorder.h"

#include <cstdarg>

#include "base/format_text.h"
#include "base/log.h"
#include "engine/operator_alert.h"
#include "media/alsa_wave_stream.h"
#include "media/sound_devices.h"
#include "platform/clock.h"
#include "platform/native_path.h"

namespace media {

namespace {

constexpr uint32_t kStopStepMs = 50;
constexpr int kStopSteps = 100;  // Stop waits at most 5000 ms for the end

void Put16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

}  // namespace

std::string RecordingHeader(uint32_t dataBytes) {
    const WaveFormat& f = WaveRecorder::kRecordFormat;
    std::string out;
    out.reserve(WaveRecorder::kHeaderBytes);
    out += "RIFF";
    Put32(out, dataBytes == 0 ? 0 : dataBytes + 40);
    out += "WAVEfmt ";
    Put32(out, 20);
    Put16(out, static_cast<uint32_t>(f.formatTag));
    Put16(out, static_cast<uint32_t>(f.channels));
    Put32(out, static_cast<uint32_t>(f.samplesPerSec));
    Put32(out, static_cast<uint32_t>(f.avgBytesPerSec));
    Put16(out, static_cast<uint32_t>(f.blockAlign));
    Put16(out, static_cast<uint32_t>(f.bitsPerSample));
    Put16(out, 0);  // extra size
    Put16(out, 0);
    out += "data";
    Put32(out, dataBytes);
    return out;
}

WaveRecorder::WaveRecorder(SoundDevices& devices, const char* file, int deviceId)
    : devices_(devices), deviceId_(deviceId) {
    const std::string name = file != nullptr ? file : "";
    file_ = std::fopen(platform::NativePath(name).c_str(), "w+b");
    if (file_ == nullptr) {
        engine::RaiseOperatorAlert({"出错了Record()", "无法创建'" + name + "'", ""});
        status_ = -1;
        return;
    }
    const std::string head = RecordingHeader(0);
    std::fwrite(head.data(), 1, head.size(), file_);
    std::fflush(file_);
}

WaveRecorder::~WaveRecorder() {
    Stop();
    std::lock_guard<std::mutex> lock(fileMutex_);
    if (file_ == nullptr) return;
    if (bytes_ > 0) {
        const std::string head = RecordingHeader(bytes_);
        if (std::fseek(file_, 0, SEEK_SET) == 0) std::fwrite(head.data(), 1, head.size(), file_);
    }
    std::fclose(file_);
    file_ = nullptr;
}

int WaveRecorder::Start() {
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (file_ == nullptr) {
            base::WriteRunLog("wavFp==NULL");
            return -1;
        }
    }
    Stop();
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        bytes_ = 0;
    }
    stopping_.store(false);
    done_.store(false);
    buffer_.assign(deviceId_ == -1 ? kDefaultBlockBytes : kChosenBlockBytes, 0);
    int error = 0;
    input_ = devices_.OpenWaveIn(deviceId_, kRecordFormat, *this, &error);
    if (!input_) {
        done_.store(true);
        if (error == kWaveErrNoThread) {
            base::WriteRunLog("CreateThread() Err.");
            return -2;
        }
        base::WriteRunLogF("waveInOpen Err. devId=%d, mmRes=%d", deviceId_, error);
        return -3;
    }
    input_->Queue(0, buffer_.data(), buffer_.size());
    input_->Start();
    base::WriteRunLog("Rec Start...");
    return 0;
}

uint32_t WaveRecorder::BytesRecorded() {
    std::lock_guard<std::mutex> lock(fileMutex_);
    return bytes_;
}

void WaveRecorder::OnOpen(int) {}

void WaveRecorder::OnClose() {
    done_.store(true);
}

// A block was recorded (or given back by a reset): its bytes go to the file, and the block
// back to the input unless the recording is stopping. A block that came back full while
// stopping goes back too: the reset is still taking in the audio from before the stop, and
// it gives the block back once more, partly filled or empty, when it is done.
void WaveRecorder::OnBlock(WaveStream& stream, int, size_t bytes) {
    {
        std::lock_guard<std::mutex> lock(fileMutex_);
        if (file_ != nullptr && bytes > 0) {
            const size_t room = UINT32_MAX - kHeaderBytes - bytes_;  // the header's size fields
            const size_t keep = bytes < room ? bytes : room;
            bytes_ += static_cast<uint32_t>(std::fwrite(buffer_.data(), 1, keep, file_));
        }
    }
    const bool full = bytes >= buffer_.size();
    if ((stopping_.load() && !full) || stream.Queue(0, buffer_.data(), buffer_.size()) != 0)
        done_.store(true);
}

void WaveRecorder::Stop() {
    if (!input_) {
        done_.store(true);
        return;
    }
    stopping_.store(true);
    input_->Reset();
    for (int i = 0; i < kStopSteps && !done_.load(); ++i)
        platform::SleepMs(kStopStepMs);
    input_->Close();
    input_.reset();
    done_.store(true);
    buffer_.clear();
    buffer_.shrink_to_fit();
}

}  // namespace media
