// Mixing two voice files into a third (MixVocFile), and the voice-file object it loads them
// as: 16-bit samples with an optional volume or automatic gain.
#pragma once

#include <string>
#include <vector>

#include "media/wave_file.h"

namespace media {

// The loudest a mixed or amplified sample may be.
inline constexpr int kMixLimit = 32467;
// Volumes below this select automatic gain.
inline constexpr double kAutoGainVolume = 0.0001;

struct TagVocFile {
    int status = -1;  // 0 loaded, -1 failed
    std::vector<int16_t> samples;
    int format = kVoiceALaw;

    // Loads file; 8-bit data is expanded and multiplied by volume (limited to
    // +-kMixLimit), or, for a volume below kAutoGainVolume, brought to a speaking level by
    // automatic gain. 16-bit data is taken as it is.
    TagVocFile(const std::string& file, double volume, const VoiceLog& log);
};

// Automatic gain over the samples: each stretch of speech that ends in more than 26 quiet
// 20 ms blocks is brought towards a mean amplitude of 6553. The number of stretches changed.
int AutoGain(std::vector<int16_t>& samples);

// Mixes file2 into file1 from offsetMs on when file2 is the shorter, otherwise file1 into
// file2 from its start, and writes the longer, mixed one to out (A-law, or 16-bit linear
// when that source was). Logs its steps; writes nothing when a source is unusable.
void MixVoiceFiles(const std::string& file1, double volume1, int offsetMs,
                   const std::string& file2, double volume2, const std::string& out,
                   const VoiceLog& log);

}  // namespace media
