// Voice-file loading with volume and automatic gain, and the mixer (see voice_mix.h).
#include "media/voice_mix.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "base/format_text.h"
#include "media/g711.h"

namespace media {

namespace {

// TagVocFile refuses a file shorter than this many bytes.
constexpr int64_t kMinMixedBytes = 160;
constexpr size_t kGainBlock = 160;          // 20 ms
constexpr size_t kGainLearnSamples = 80000; // the threshold is learnt in the first 10 s
constexpr int kGainQuietBlocks = 26;
constexpr size_t kLongMixSamples = 80000;
constexpr size_t kLongMixTail = 6000;

// The attribute lets the compiler check each call's arguments against its format string.
void Logf(const VoiceLog& log, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Logf(const VoiceLog& log, const char* format, ...) {
    if (!log) return;
    va_list args;
    va_start(args, format);
    const std::string line = base::FormatTextV(format, args);
    va_end(args);
    log(line.c_str());
}

// Clamps to ±kMixLimit so scaled or summed samples saturate instead of wrapping; NaN becomes
// silence.
int16_t Limit(double value) {
    if (std::isnan(value)) return 0;
    if (value > kMixLimit) return kMixLimit;
    if (value < -kMixLimit) return -kMixLimit;
    return static_cast<int16_t>(value);  // truncated toward zero
}

}  // namespace

// Walks 160-sample blocks, taking each block's energy as its sum of absolute samples. A block
// louder than three times the running mean energy (learnt from blocks in the first 80000 samples
// whose energy is at most 65535, clamped to 200..65535) opens or extends a segment and raises its
// peak. After more than 26 quiet blocks the segment, its quiet tail included, is scaled by the
// mean amplitude a = peak / 160: above 9829 by 2/3, 1..3276 by 6553 / a at most 10 (a = 2000 gives
// 3.28, a = 500 gives 10). A segment still open at the end is left as it is.
int AutoGain(std::vector<int16_t>& samples) {
    double meanEnergy = 0;
    int meanCount = 0;
    bool segmentOpen = false;
    size_t segmentStart = 0, segmentEnd = 0;
    int64_t peak = 0;
    int quiet = 0;
    int changed = 0;
    for (size_t block = 0; block < samples.size(); block += kGainBlock) {
        const size_t blockEnd = std::min(block + kGainBlock, samples.size());
        int64_t energy = 0;
        for (size_t i = block; i < blockEnd; ++i)
            energy += std::abs(static_cast<int>(samples[i]));
        if (block < kGainLearnSamples && energy <= 65535) {
            meanEnergy += (static_cast<double>(energy) - meanEnergy) / ++meanCount;
        }
        double threshold = meanCount == 0 ? 65535 : 3 * meanEnergy;
        threshold = std::clamp(threshold, 200.0, 65535.0);
        if (energy > threshold) {
            if (!segmentOpen) {
                segmentOpen = true;
                segmentStart = block;
            }
            if (energy > peak) peak = energy;
            segmentEnd = blockEnd;
            quiet = 0;
            continue;
        }
        segmentEnd = blockEnd;
        if (++quiet <= kGainQuietBlocks || peak <= 0) continue;
        const int64_t a = peak / static_cast<int64_t>(kGainBlock);
        double gain = 1;
        if (a > 9829) {
            gain = 2.0 / 3.0;
        } else if (a != 0 && a <= 3276) {
            gain = std::min(6553.0 / static_cast<double>(a), 10.0);
        }
        if (gain != 1) {
            for (size_t i = segmentStart; i < segmentEnd; ++i)
                samples[i] = Limit(samples[i] * gain);
        }
        // Counts every closed segment, including those whose gain stayed 1.
        ++changed;
        segmentOpen = false;
        peak = 0;
        quiet = 0;
    }
    return changed;
}

// Every failure returns before status is set; only the two success paths set status to 0.
TagVocFile::TagVocFile(const std::string& file, double volume, const VoiceLog& log) {
    const int64_t length = VoiceFileLength(file);
    if (length < 0) {
        Logf(log, "'%s' open err", file.c_str());
        return;
    }
    Logf(log, "fLen=%lld", static_cast<long long>(length));
    if (length < kMinMixedBytes) {
        Logf(log, "'%s' 太小!", file.c_str());
        return;
    }
    std::vector<uint8_t> data;
    if (LoadVoiceData(file, data, format, log) != 0 || data.empty()) {
        Logf(log, "'%s' 文件头不正确!", file.c_str());
        return;
    }
    Logf(log, "len=%d, vType=%d", static_cast<int>(data.size()), format);
    // Linear samples are taken as they are, with neither volume nor automatic gain.
    if (format == kVoiceLinear16) {
        samples.resize(data.size() / 2);
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8));
        status = 0;
        return;
    }
    samples.resize(data.size());
    const bool alaw = format == kVoiceALaw;
    // At or above kAutoGainVolume each G.711 sample is scaled by volume; below it volume is not
    // applied and AutoGain levels the samples instead.
    const bool scaled = volume >= kAutoGainVolume;
    for (size_t i = 0; i < data.size(); ++i) {
        const int s = ExpandG711(data[i], alaw);
        samples[i] = scaled ? Limit(s * volume) : static_cast<int16_t>(s);
    }
    if (!scaled) {
        const int changed = AutoGain(samples);
        if (changed > 0) Logf(log, "AutoGainCount=%d: %s", changed, file.c_str());
    }
    status = 0;
}

void MixVoiceFiles(const std::string& file1, double volume1, int offsetMs,
                   const std::string& file2, double volume2, const std::string& out,
                   const VoiceLog& log) {
    Logf(log, "Mix:%s - %s", file1.c_str(), file2.c_str());
    TagVocFile first(file1, volume1, log);
    Logf(log, "Mix 1.");
    TagVocFile second(file2, volume2, log);
    Logf(log, "Mix 2.");
    if (first.status != 0 || second.status != 0) {
        Logf(log, "Mix: 至少有一个文件不正确.");
        return;
    }

    // The longer file receives the shorter one added into it; with equal lengths the first is
    // mixed into the second.
    const bool secondShorter = second.samples.size() < first.samples.size();
    TagVocFile& longer = secondShorter ? first : second;
    const TagVocFile& shorter = secondShorter ? second : first;
    // A negative offset counts from the start.
    const size_t at = secondShorter && offsetMs > 0 ? static_cast<size_t>(offsetMs) * 8 : 0;
    size_t n = shorter.samples.size();
    // A shorter file of over 80000 samples has its last 6000 samples left out of the mix.
    if (n > kLongMixSamples) n -= kLongMixTail;
    // Mixing stops at the end of the longer file, so the output keeps the longer file's length.
    for (size_t i = 0; i < n && at + i < longer.samples.size(); ++i)
        longer.samples[at + i] = Limit(longer.samples[at + i] + shorter.samples[i]);

    std::vector<uint8_t> data;
    const bool linear = longer.format == kVoiceLinear16;
    // The output is linear only when the longer file was linear; any other input, mu-law included,
    // is written as A-law.
    if (linear) {
        data.resize(longer.samples.size() * 2);
        for (size_t i = 0; i < longer.samples.size(); ++i) {
            const uint16_t s = static_cast<uint16_t>(longer.samples[i]);
            data[2 * i] = static_cast<uint8_t>(s & 0xFF);
            data[2 * i + 1] = static_cast<uint8_t>(s >> 8);
        }
    } else {
        data.resize(longer.samples.size());
        for (size_t i = 0; i < longer.samples.size(); ++i)
            data[i] = CompressALaw(longer.samples[i]);
    }
    const WaveHeader header =
        HeaderFor(linear ? kVoiceLinear16 : kVoiceALaw, static_cast<uint32_t>(data.size()), false);
    // Failures are only logged, as the function returns nothing.
    if (!WriteWaveFile(out, header, data.data(), data.size())) {
        Logf(log, "'%s' 无法创建!", out.c_str());
        return;
    }
    Logf(log, "Mix 3.");
}

}  // namespace media
