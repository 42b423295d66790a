// Dialogic (OKI) 4-bit ADPCM, the sound of .VOX files: the decoder, and the WAV copy the
// sound card plays a .VOX file from ("name.VOX.wav" beside it, 16-bit linear PCM, 8 kHz).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace media {

// Decodes one ADPCM stream, high nibble of each byte first. The decoded signal is 12 bits
// (-2048 ... 2047); Decode gives it scaled by 10 as a 16-bit sample.
class DialogicAdpcm {
  public:
    static constexpr int kFirstStepIndex = 16;

    int16_t Decode(uint8_t nibble);
    // Back to the state at the start of a stream.
    void Restart() {
        signal_ = 0;
        stepIndex_ = kFirstStepIndex;
    }

  private:
    int signal_ = 0;
    int stepIndex_ = kFirstStepIndex;
};

// True when name ends in ".VOX", in any case.
bool HasVoxExtension(std::string_view name);

// The WAV file a .VOX file is played from: the name with ".wav" appended.
std::string VoxWaveName(const std::string& vox);

// Makes the WAV copy of the .VOX file vox when it is missing or older than vox. The copy is
// written under a temporary name and renamed, so a line playing it at the same time never
// sees half a file. true when the copy is there and up to date afterwards.
bool RefreshVoxWave(const std::string& vox);

}  // namespace media
