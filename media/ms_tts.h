// `TagMsTTS`: a line's speech-engine object for rendering text into voice files. The
// speech itself comes from the process's speech engine (speech_engine.h); this object
// words the request (language, markup) and writes the file in the asked-for format.
//
// Threads: it belongs to its line's thread.
#pragma once

#include <string>
#include <string_view>

#include "media/speech_engine.h"
#include "media/wave_file.h"

namespace media {

// TxtSpeakToFile formats: 0 16-bit linear PCM, 1 A-law, 2 mu-law, anything else 8-bit
// linear PCM.
enum SpeechFileFormat : int {
    kSpeechLinear16 = 0,
    kSpeechALaw = 1,
    kSpeechMuLaw = 2,
};

class TagMsTTS {
  public:
    explicit TagMsTTS(SpeechEngine& engine = SpeechEngine::Shared());

    // False when the speech engine could not be started (logged once to the run log).
    bool HasVoice() const { return hasVoice_; }

    // Speaks markup text into the voice file path (script-visible name, replaced), as a
    // WAV file of 8 kHz mono in format (SpeechFileFormat). 0; -1 when the file cannot be
    // written; a negative SpeechResult when rendering failed or was cancelled. Failures go
    // to the detailed log through detail.
    int SpeakToFile(std::string_view text, const std::string& path, int format, bool chinese,
                    const VoiceLog& detail, const SpeechCancel& cancelled = {});

  private:
    SpeechEngine& engine_;
    bool hasVoice_;
};

// The WAV header of speech written in a SpeechFileFormat (18-byte format chunk).
WaveHeader SpeechFileHeader(int format, uint32_t dataLength);

// Samples encoded for a SpeechFileFormat.
std::string EncodeSpeechSamples(const std::vector<int16_t>& samples, int format);

// Converts the 16-bit linear WAV file source into an A-law WAV file target with the
// G.711 encoder. false when source is not a 16-bit voice file or target cannot be written.
bool LinearWaveToALaw(const std::string& source, const std::string& target, const VoiceLog& log);

}  // namespace media
