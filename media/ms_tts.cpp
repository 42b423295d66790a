// Rendering speech into voice files: the engine's 8 kHz samples, encoded as 16-bit or
// 8-bit linear PCM, A-law or mu-law, behind a WAV header.
#include "media/ms_tts.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/log.h"
#include "media/g711.h"
#include "platform/native_path.h"

namespace media {

namespace {

// Logged once per process, the first time a line finds no engine.
void ReportNoVoice() {
    // The once_flag makes only the first call in the process write these two log lines, whichever
    // line triggers it.
    static std::once_flag once;
    std::call_once(once, [] {
        char line[120];
        // The code printed is a fixed constant, not a value obtained from the engine.
        std::snprintf(line, sizeof line,
                      "MS TTS : Could not create a TTS voice on the local machine, hr=0x%x",
                      0x80004005u);
        base::WriteRunLog(line);
        base::WriteRunLogDetail("REGDB_E_CLASSNOTREG\n");
    });
}

}  // namespace

// Availability is checked once at construction; HasVoice does not see later changes.
TagMsTTS::TagMsTTS(SpeechEngine& engine) : engine_(engine), hasVoice_(engine.Available()) {
    if (!hasVoice_) ReportNoVoice();
}

// The extraSize and dataLength set on h are used only by the default branch. The three named
// formats take their whole header from HeaderFor.
WaveHeader SpeechFileHeader(int format, uint32_t dataLength) {
    WaveHeader h;
    h.extraSize = true;
    h.dataLength = dataLength;
    switch (format) {
        case kSpeechLinear16:
            return HeaderFor(kVoiceLinear16, dataLength, true);
        case kSpeechALaw:
            return HeaderFor(kVoiceALaw, dataLength, true);
        case kSpeechMuLaw:
            return HeaderFor(kVoiceMuLaw, dataLength, true);
        default:
            // 8-bit linear has one byte per sample, so the byte rate equals the sample rate and
            // each block is 1 byte.
            h.formatTag = kTagLinear;
            h.byteRate = kVoiceSampleRate;
            h.blockAlign = 1;
            h.bits = 8;
            return h;
    }
}

std::string EncodeSpeechSamples(const std::vector<int16_t>& samples, int format) {
    std::string out;
    // Reserves two bytes per sample for 16-bit PCM and one for every other format.
    out.reserve(samples.size() * (format == kSpeechLinear16 ? 2 : 1));
    for (int16_t s : samples) {
        switch (format) {
            case kSpeechLinear16:
                // Little-endian, low byte first: -2 is 0xFFFE and is written as 0xFE, then 0xFF.
                out.push_back(static_cast<char>(static_cast<uint16_t>(s) & 0xFF));
                out.push_back(static_cast<char>(static_cast<uint16_t>(s) >> 8));
                break;
            case kSpeechALaw:
                out.push_back(static_cast<char>(CompressALaw(s)));
                break;
            case kSpeechMuLaw:
                out.push_back(static_cast<char>(CompressMuLaw(s)));
                break;
            default:  // unsigned 8-bit
                // Keeps the top 8 bits and offsets them to unsigned: -32768 becomes 0, 0 becomes
                // 128 and 32767 becomes 255.
                out.push_back(static_cast<char>((s >> 8) + 128));
        }
    }
    return out;
}

int TagMsTTS::SpeakToFile(std::string_view text, const std::string& path, int format,
                          bool chinese, const VoiceLog& detail, const SpeechCancel& cancelled) {
    std::vector<int16_t> samples;
    const int result = engine_.Render(text, chinese, samples, cancelled);
    // A failed or cancelled render returns its own result unchanged, and no file is written.
    if (result != kSpeechOk) return result;
    const std::string data = EncodeSpeechSamples(samples, format);
    const WaveHeader header = SpeechFileHeader(format, static_cast<uint32_t>(data.size()));
    if (!WriteWaveFile(path, header, reinterpret_cast<const uint8_t*>(data.data()),
                       data.size())) {
        if (detail) {
            char line[1200];
            // errno is read straight after the failed write and logged negated as the hr value.
            std::snprintf(line, sizeof line, "MS TTS: BindToFile(%s), hr=%d", path.c_str(),
                          -errno);
            detail(line);
        }
        return -1;
    }
    return 0;
}

bool LinearWaveToALaw(const std::string& source, const std::string& target,
                      const VoiceLog& log) {
    std::vector<uint8_t> data;
    int format = kVoiceALaw;
    // Only a file that LoadVoiceData reports as 16-bit linear is converted; every other format
    // returns false.
    if (LoadVoiceData(source, data, format, log) != 0 || format != kVoiceLinear16) return false;
    // Two bytes make one sample, so an odd trailing byte is dropped.
    std::vector<uint8_t> alaw(data.size() / 2);
    for (size_t i = 0; i < alaw.size(); ++i) {
        // Joins the little-endian pair into a signed sample: bytes 0x00 and 0x80 give -32768.
        const auto s = static_cast<int16_t>(data[2 * i] | data[2 * i + 1] << 8);
        alaw[i] = CompressALaw(s);
    }
    return WriteWaveFile(target, HeaderFor(kVoiceALaw, static_cast<uint32_t>(alaw.size()), true),
                         alaw.data(), alaw.size());
}

}  // namespace media
