// Speech-unit analysis and trimming (see voice_units.h).
#include "media/voice_units.h"

#include <cstdio>
#include <cstdlib>

#include "media/g711.h"
#include "platform/native_path.h"

namespace media {

namespace {

// Files shorter than this many bytes, header included, are not analysed; trimming needs at least
// kMinTrimmedBytes.
constexpr int64_t kMinAnalysedBytes = 160;
constexpr int64_t kMinTrimmedBytes = 1000;

// format must hold exactly one %s; the line is cut at 1199 bytes.
void Logf(const VoiceLog& log, const char* format, const std::string& name) {
    if (!log) return;
    char line[1200];
    std::snprintf(line, sizeof line, format, name.c_str());
    log(line);
}

int SampleAt(const std::vector<uint8_t>& data, size_t index, int format) {
    if (format == kVoiceLinear16) {
        const size_t at = index * 2;
        return static_cast<int16_t>(static_cast<uint16_t>(data[at] | data[at + 1] << 8));
    }
    return ExpandG711(data[index], format == kVoiceALaw);
}

// Keeps a closed unit that is long enough, with its last partial block.
void CloseUnit(TagVocUnit& unit, int blockPositive, int blockNegative, int blockFrames,
               std::vector<TagVocUnit>& units) {
    // Runs of kMinUnitFrames frames or fewer are dropped; unit is reset either way so the next run
    // starts empty.
    if (unit.frames > kMinUnitFrames) {
        if (blockFrames > 0) {
            unit.positive.push_back(blockPositive);
            unit.negative.push_back(blockNegative);
        }
        // A unit's voiced frames are contiguous, since any unvoiced frame closes it, so end is the
        // sample after its last frame: start 400 with 25 frames gives 900.
        unit.end = unit.start + unit.frames * kFrameSamples;
        units.push_back(std::move(unit));
    }
    unit = TagVocUnit{};
}

}  // namespace

std::vector<TagVocUnit> FindSpeechUnits(const std::vector<uint8_t>& data, int format) {
    const size_t bytesPerSample = format == kVoiceLinear16 ? 2 : 1;
    // Trailing samples that do not fill a frame are ignored: 1010 bytes of 16-bit data are 505
    // samples, 25 frames.
    const size_t frames = data.size() / bytesPerSample / kFrameSamples;
    std::vector<TagVocUnit> units;
    TagVocUnit unit;
    bool open = false;
    int blockPositive = 0, blockNegative = 0, blockFrames = 0;
    for (size_t f = 0; f < frames; ++f) {
        int absolute = 0, positive = 0, negative = 0;
        for (int i = 0; i < kFrameSamples; ++i) {
            const int s = SampleAt(data, f * kFrameSamples + i, format);
            absolute += std::abs(s);
            if (s > 0) positive += s;
            if (s < 0) negative -= s;
        }
        // Truncated integer means; positive and negative are each divided by all 20 samples, not
        // by the count of samples of that sign.
        absolute /= kFrameSamples;
        positive /= kFrameSamples;
        negative /= kFrameSamples;
        if (absolute >= kVoicedLevel) {
            if (!open) {
                unit.start = static_cast<int>(f * kFrameSamples);
                open = true;
            }
            unit.energy += absolute;
            ++unit.frames;
            blockPositive += positive;
            blockNegative += negative;
            if (++blockFrames == kFramesPerBlock) {
                unit.positive.push_back(blockPositive);
                unit.negative.push_back(blockNegative);
                blockPositive = blockNegative = blockFrames = 0;
            }
        } else if (open) {
            // An unvoiced frame closes the open unit; the block sums are reset because CloseUnit
            // either stored or dropped them.
            CloseUnit(unit, blockPositive, blockNegative, blockFrames, units);
            blockPositive = blockNegative = blockFrames = 0;
            open = false;
        }
    }
    // A unit still open at the end of the data is closed and kept under the same length rule.
    if (open) CloseUnit(unit, blockPositive, blockNegative, blockFrames, units);
    return units;
}

TagWaveUnits AnalyseVoiceFile(const std::string& name, const VoiceLog& log) {
    TagWaveUnits result;
    // path is set even on failure, which returns no units.
    result.path = name;
    const int64_t length = VoiceFileLength(name);
    if (length < 0) {
        Logf(log, "Open '%s' Error!", name);
        return result;
    }
    // The length is that of the whole file, header included.
    if (length < kMinAnalysedBytes) {
        Logf(log, "'%s' 太小!", name);
        return result;
    }
    std::vector<uint8_t> data;
    int format = kVoiceALaw;
    if (LoadVoiceData(name, data, format, log) != 0) return result;
    result.units = FindSpeechUnits(data, format);
    return result;
}

int TrimVoiceFile(const std::string& name, const VoiceLog& log) {
    // A file that cannot be opened gives no units and a length of -1, so it returns -2.
    const TagWaveUnits analysis = AnalyseVoiceFile(name, log);
    const int64_t length = VoiceFileLength(name);
    if (length < kMinTrimmedBytes || analysis.units.empty()) return -2;

    std::vector<uint8_t> data;
    int format = kVoiceALaw;
    if (LoadVoiceData(name, data, format, log) != 0) return -2;
    const size_t bytesPerSample = format == kVoiceLinear16 ? 2 : 1;
    // Unit positions are in samples; for 16-bit data the byte span is twice as long.
    const size_t start = static_cast<size_t>(analysis.units.front().start) * bytesPerSample;
    const size_t end = static_cast<size_t>(analysis.units.back().end) * bytesPerSample;
    if (end <= start || data.size() < end) return -3;

    // Written beside the file so the rename below stays within one directory.
    const std::string temporary = name + ".tmp";
    if (!WriteWaveFile(temporary, HeaderFor(format, static_cast<uint32_t>(end - start), true),
                       data.data() + start, end - start)) {
        std::remove(platform::NativePath(temporary).c_str());
        return -4;
    }
    const std::string native = platform::NativePath(name);
    const std::string nativeTemporary = platform::NativePath(temporary);
    // rename replaces the file in one step: the original stays whole if it fails.
    if (std::rename(nativeTemporary.c_str(), native.c_str()) != 0) {
        std::remove(nativeTemporary.c_str());
        return -4;
    }
    // Three units give 2; a single unit gives 0.
    return static_cast<int>(analysis.units.size()) - 1;
}

}  // namespace media
