// The SIP channel's media: playing, loop play, recording and keys, on the call's RTP
// session. A wait sleeps on the line's wake event in short steps and follows the call
// between them.
#include <cstring>

#include "media/g711.h"
#include "media/wave_file.h"
#include "telephony/board/dj_digit_call.h"
#include "telephony/sip/sip_call.h"
#include "telephony/sip/sip_drive.h"

namespace telephony::sip {
namespace {

// A-law at 8 kHz takes one byte per sample, so maxSeconds 10 limits a recording to 80000 bytes.
constexpr uint32_t kPlayStepMs = 40;
constexpr size_t kBytesPerSecond = 8000;

bool EndsWithWav(const char* file) {
    // The test ignores case. A null name, or one shorter than four characters, is false.
    size_t n = file != nullptr ? std::strlen(file) : 0;
    return n >= 4 && strncasecmp(file + n - 4, ".WAV", 4) == 0;
}

// Voice data of any telephone format as A-law.
AudioData ToALaw(std::vector<uint8_t> data, int format) {
    // Mu-law is re-encoded byte by byte through linear. Linear16 is read as little-endian pairs,
    // so 6 bytes become 3 and an odd last byte is dropped. Any other format is passed on unchanged
    // as A-law.
    if (format == media::kVoiceMuLaw) {
        for (uint8_t& b : data) b = media::CompressALaw(media::ExpandG711(b, false));
    } else if (format == media::kVoiceLinear16) {
        std::vector<uint8_t> alaw(data.size() / 2);
        for (size_t i = 0; i < alaw.size(); ++i)
            alaw[i] = media::CompressALaw(static_cast<int16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        data.swap(alaw);
    }
    return std::make_shared<const std::vector<uint8_t>>(std::move(data));
}

}  // namespace

void TagSipCall::ClearKeys() {
    Keys().Clear();
    // keyPos is reset with the queue.
    keyPos = 0;
}

int TagSipCall::KeysLen() {
    return static_cast<int>(Keys().Length());
}

int TagSipCall::PlayAudio(AudioData audio, int breakOnKey) {
    // Each step's IsOnline also follows the call. Stop at the end clears play and writes any
    // pending recording. The result is 0 for a key, an abort or the call's end.
    session_->Play(std::move(audio), false);
    int result = 0;
    while (!IsAbort() && IsOnline()) {
        if (!session_->Playing()) {
            result = 1;
            break;
        }
        if (breakOnKey && Keys().Length() != 0) {
            Log("Keys()");
            break;
        }
        Nap(kPlayStepMs);
    }
    Stop();
    return result;
}

int TagSipCall::Play(const char* file, int breakOnKey, int local) {
    if (file == nullptr) return -1;
    // A local ".wav" file goes to the sound card and gives -1. A key already waiting with
    // breakOnKey gives 1 without stopping anything.
    if (local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    if (breakOnKey && Keys().Length() != 0) {
        const std::string waiting = Keys().Waiting();
        Log("Play Interrupted: [%c:0x%02x] Keys=[%s]", waiting[0], static_cast<unsigned char>(waiting[0]), waiting.c_str());
        return 1;
    }
    Stop();
    // Without a call to answer, the result is 0.
    if (!EnsureAnswered()) return 0;
    std::vector<uint8_t> data;
    int format = media::kVoiceALaw;
    if (media::LoadVoiceData(file, data, format, [this](const char* line) { WriteLog(line); }) != 0) {
        Log("Play '%s' Err: %d", file, -1);
        return -1;
    }
    Log("Play '%s'", file);
    return PlayAudio(ToALaw(std::move(data), format), breakOnKey);
}

int TagSipCall::PlayMemVoice(const unsigned char* data, int start, int length, int, int breakOnKey) {
    // The bytes are played as A-law without conversion; the mode argument is not used.
    if (data == nullptr || length <= 0 || start < 0) return -1;
    if (breakOnKey && Keys().Length() != 0) return 1;
    Stop();
    if (!EnsureAnswered()) return 0;
    return PlayAudio(std::make_shared<const std::vector<uint8_t>>(data + start, data + start + length), breakOnKey);
}

int TagSipCall::StartLoopPlay(const char* file, int local) {
    if (file == nullptr) return -1;
    Stop();
    if (local && EndsWithWav(file)) {
        PcPlay(file, 0, 0, 0);
        return -1;
    }
    std::vector<uint8_t> data;
    int format = media::kVoiceALaw;
    if (!EnsureAnswered() ||
        media::LoadVoiceData(file, data, format, [this](const char* line) { WriteLog(line); }) != 0) {
        Log("StartPlayFile(%s) Error : %d", file, -1);
        return -1;
    }
    // Returns at once. The file and the start time are kept for ReLoopPlay.
    session_->Play(ToALaw(std::move(data), format), true);
    loopActive = 1;
    loopFile = file;
    loopStart = GetClock().TickCount();
    loopOffset = 0;
    return 0;
}

// -1 while a loop plays, -2 with no loop file, -3 when there is no call or the load fails. Play
// resumes at loopOffset, the count Stop took from StopPlay, and that offset is returned.
int TagSipCall::ReLoopPlay() {
    if (loopActive) return -1;
    if (loopFile.empty()) return -2;
    std::vector<uint8_t> data;
    int format = media::kVoiceALaw;
    if (!EnsureAnswered() ||
        media::LoadVoiceData(loopFile, data, format, [this](const char* line) { WriteLog(line); }) != 0)
        return -3;
    session_->Play(ToALaw(std::move(data), format), true, static_cast<size_t>(loopOffset));
    loopActive = 1;
    loopStart = GetClock().TickCount();
    return loopOffset;
}

void TagSipCall::Stop() {
    // The play position is kept only when a loop was playing, so ReLoopPlay can resume there.
    size_t played = session_ ? session_->StopPlay() : 0;
    if (loopActive) {
        loopOffset = static_cast<int>(played);
        loopActive = 0;
    }
    TagKvCall::Stop();  // the sound-card player of local play
    if (recordPending_ && session_) {
        WriteRecording(recordFile_, session_->StopRecord());
        recordPending_ = false;
        recordFile_.clear();
    }
}

// A ".wav" name gets an A-law WAV header; any other name gets the raw bytes. A failed fclose also
// counts as an error.
int TagSipCall::WriteRecording(const std::string& file, const std::vector<uint8_t>& data) {
    if (file.empty()) return -1;
    bool ok;
    if (media::HasWavExtension(file) || EndsWithWav(file.c_str())) {
        ok = media::WriteWaveFile(file, media::HeaderFor(media::kVoiceALaw, static_cast<uint32_t>(data.size()), true),
                                  data.data(), data.size());
    } else {
        std::FILE* f = std::fopen(file.c_str(), "wb");
        ok = f != nullptr && std::fwrite(data.data(), 1, data.size(), f) == data.size();
        if (f != nullptr) ok = std::fclose(f) == 0 && ok;
    }
    if (!ok) Log("Record(%s) Error : %d", file.c_str(), -1);
    return ok ? 0 : -1;
}

int TagSipCall::Record(const char* file, int maxSeconds, int breakOnKey) {
    if (file == nullptr) return -1;
    Stop();
    if (!EnsureAnswered()) return -1;
    // The earlier Stop wrote any pending recording. heardAtEnd_ is cleared so data from an earlier
    // call is never written here.
    session_->StartRecord(maxSeconds > 0 ? static_cast<size_t>(maxSeconds) * kBytesPerSecond : 0);
    heardAtEnd_.clear();
    int result = -1;
    // '#' ends the recording with 0 whatever the end key is. A full buffer gives 1, and the call's
    // end or an abort gives -1, but the file is written in every case.
    while (!IsAbort()) {
        if (!IsOnline()) break;
        if (breakOnKey && Keys().Waiting().find('#') != std::string::npos) {
            result = 0;
            break;
        }
        if (session_->RecordFull()) {
            result = 1;
            break;
        }
        Nap(kPlayStepMs);
    }
    // The call may have ended meanwhile; what was heard until then is kept.
    std::vector<uint8_t> data = session_ ? session_->StopRecord() : std::move(heardAtEnd_);
    if (WriteRecording(file, data) != 0) return -1;
    return result;
}

int TagSipCall::StartRecord(const char* file, int maxSeconds) {
    if (file == nullptr) return -1;
    // A pending recording is written before a new one starts. This one is written later by Stop,
    // Hangup or EndCall.
    if (recordPending_) Stop();
    if (!EnsureAnswered()) return -1;
    session_->StartRecord(maxSeconds > 0 ? static_cast<size_t>(maxSeconds) * kBytesPerSecond : 0);
    recordFile_ = file;
    recordPending_ = true;
    return 0;
}

int TagSipCall::GetKeys(std::string& keys, int maxLength, int timeoutSeconds, char endKey) {
    platform::Clock& clock = GetClock();
    uint32_t start = clock.TickCount(), lastKey = start;
    size_t seen = Keys().Length();
    keys.clear();
    EnsureAnswered();
    while (!IsAbort()) {
        bool complete = false;
        // The scanner takes keys from the queue only when the input is complete, so a partial
        // entry stays queued for the next round.
        Keys().TakeScanned([&](std::string_view waiting) {
            size_t scanned = 0;
            complete = ScanKeys(waiting, maxLength, endKey, keys, scanned);
            return complete ? scanned : size_t{0};
        });
        if (complete) {
            Log("GetKeys('%s'), len=%d.", keys.c_str(), static_cast<int>(keys.size()));
            return static_cast<int>(keys.size());
        }
        if (!IsOnline()) {
            Log("GetKeys('%s'), len=%d.", keys.c_str(), -1);
            return -1;
        }
        uint32_t now = clock.TickCount();
        // keyTime counts seconds since the last new key and timeoutSeconds counts from the start.
        // Either one returns what is waiting, cut to maxLength or kMaxKeys, and clears the queue.
        if ((keyTime > 0 && now - lastKey >= static_cast<uint32_t>(keyTime) * 1000) ||
            (timeoutSeconds > 0 && now - start >= static_cast<uint32_t>(timeoutSeconds) * 1000)) {
            keys = Keys().TakeAll();
            keys.resize(std::min(keys.size(), static_cast<size_t>(maxLength > 0 ? maxLength : kMaxKeys)));
            ClearKeys();
            Log("GetKeys() timeout");
            return -1;
        }
        const size_t len = Keys().Length();
        // The wait is skipped when a key arrived, so the new key is scanned at once.
        if (len != seen) {
            seen = len;
            lastKey = now;
        } else {
            Nap(65);
        }
    }
    return -1;
}

int TagSipCall::SetKeys(const char* keys) {
    if (keys == nullptr || !EnsureAnswered()) return 0;
    // Waits until the keys are sent or the call ends; the result is always 0.
    session_->SendKeys(keys);
    while (!IsAbort() && IsOnline() && session_ && session_->SendingKeys()) Nap(kPlayStepMs);
    return 0;
}

}  // namespace telephony::sip
