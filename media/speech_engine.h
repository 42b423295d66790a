// The computer's speech engine: espeak-ng, rendering SSML markup into 8 kHz 16-bit mono
// samples.
//
// espeak-ng keeps global state and is not thread-safe, so one speech thread owns it: every
// caller queues a request and waits for its samples (or gives up when its cancel test says
// so; the thread then drops the request as soon as it sees that). The thread starts with
// the first request and ends with the process. Chinese text is spoken with the voice
// "cmn-latn-pinyin" (it reads Latin letters as pinyin), other text with "en-us"; the text
// is wrapped in an explicit voice element unless it is a whole <speak> document already.
// The engine's own rate (22050 Hz) is brought to 8 kHz with libsoxr.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace media {

enum SpeechResult : int {
    kSpeechOk = 0,
    kSpeechNoEngine = -1,   // espeak-ng could not be initialised
    kSpeechFailed = -2,     // synthesis or resampling failed
    kSpeechCancelled = -3,  // the caller's cancel test said stop
};

inline constexpr char kChineseVoice[] = "cmn-latn-pinyin";
inline constexpr char kEnglishVoice[] = "en-us";

// Returns true when the waiting caller should stop waiting (a hang-up, a quit).
using SpeechCancel = std::function<bool()>;

class SpeechEngine {
  public:
    // The process's engine.
    static SpeechEngine& Shared();

    SpeechEngine();
    ~SpeechEngine();
    SpeechEngine(const SpeechEngine&) = delete;
    SpeechEngine& operator=(const SpeechEngine&) = delete;

    // True when espeak-ng is usable (starts the speech thread when needed).
    bool Available();

    // Renders GBK markup into 8 kHz samples (replacing samples). A SpeechResult.
    int Render(std::string_view gbkMarkup, bool chinese, std::vector<int16_t>& samples,
               const SpeechCancel& cancelled = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The SSML document espeak-ng is given for GBK markup text: UTF-8, wrapped in a voice
// element for the language unless it is a <speak> document of its own.
std::string SpeechDocument(std::string_view gbkMarkup, bool chinese);

// Plain text made safe to embed in markup (&, < and > escaped).
std::string EscapeMarkup(std::string_view text);

// 16-bit samples at rateIn to 8 kHz with libsoxr; false on a resampler error.
bool ResampleTo8k(const std::vector<int16_t>& in, int rateIn, std::vector<int16_t>& out);

}  // namespace media
