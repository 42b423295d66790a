// Speech units: the stretches of a voice file loud enough to be speech, and TrimVocFile,
// which cuts the silence before the first and after the last of them.
//
// A frame is 20 samples (2.5 ms). A frame is voiced when its mean absolute amplitude is at
// least kVoicedLevel; a run of voiced frames is a unit when it has more than kMinUnitFrames
// of them (a little over 52 ms); shorter runs are clicks and are dropped.
#pragma once

#include <string>
#include <vector>

#include "media/wave_file.h"

namespace media {

inline constexpr int kFrameSamples = 20;
inline constexpr int kVoicedLevel = 450;
inline constexpr int kMinUnitFrames = 20;
inline constexpr int kFramesPerBlock = 8;

struct TagVocUnit {
    int energy = 0;  // the sum of its frames' mean absolute amplitudes
    int frames = 0;  // voiced frames
    int start = 0;   // first sample
    int end = 0;     // start + frames * 20
    // Per run of eight voiced frames (the last run may be shorter): the sum of the frames'
    // mean positive amplitudes, and of their mean negative magnitudes.
    std::vector<int> positive;
    std::vector<int> negative;
};

struct TagWaveUnits {
    std::string path;
    std::vector<TagVocUnit> units;
    int startOffset = 0;
    int sensitive = 0;
};

// The units of 8-bit (G.711) or 16-bit voice data.
std::vector<TagVocUnit> FindSpeechUnits(const std::vector<uint8_t>& data, int format);

// Analyses the voice file name: "Open '%s' Error!" when it cannot be opened, "'%s' 太小!"
// (and no units) when it is shorter than 160 bytes.
TagWaveUnits AnalyseVoiceFile(const std::string& name, const VoiceLog& log);

// Replaces the file by the span from its first unit's start to its last unit's end, as a
// WAV file of its own format. The number of units minus one; -2 for a file below 1000 bytes
// or without units, -3 when the data does not hold the span, -4 when the trimmed copy
// cannot be written. The file is untouched unless the copy was written.
int TrimVoiceFile(const std::string& name, const VoiceLog& log);

}  // namespace media
