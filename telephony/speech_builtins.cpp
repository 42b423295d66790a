// The text-to-speech built-ins: SetTtsPara, TxtSpeak and PcTxtSpeak, TxtSpeakToFile.
//
// Engine 1 renders through the shared syllable engine into the line's temporary speech
// file "%stts%d%s" and plays that; engine 0 renders files with the line's speech-engine
// object and speaks aloud through the channel's TxtSpeak; other engines are the channel's.
#include <cstdio>
#include <string>

#include "media/chinese_text.h"
#include "media/ms_tts.h"
#include "media/syllable_engine.h"
#include "platform/native_path.h"
#include "telephony/line_speech.h"
#include "telephony/prompt_trace.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

// TxtSpeakToFile returns this when the line's speech object has no voice. That path is taken for
// engine 0, and also for engine 1 when SetTtsPara never loaded the syllable library.
constexpr int kNoSpeechObject = -100;

// Indexes the line's directory list by its current selection. Both the temporary speech file and
// TxtSpeakToFile's target are placed in this directory.
std::string CurrentSoundDir(engine::TagTelBasic& instance) {
    const LineSound& sound = LineSound::Of(instance);
    return sound.dirs[static_cast<size_t>(sound.current)];
}

// The name is converted to the platform's path form before removal. std::remove's result is
// discarded, so a file that was never written is simply passed over.
void RemoveFile(const std::string& name) { std::remove(platform::NativePath(name).c_str()); }

// SetTtsPara(engine, dir, param): 0; for engine 1 -1 when the library cannot be opened.
class TagSetTtsPara final : public TelOper {
  public:
    using TelOper::TelOper;
    // The line's speech settings keep engine, dir and param. The engine number is also copied to
    // the channel when there is one, so the channel's own TxtSpeak sees it. Only engine 1 loads
    // anything; every other engine returns 0 without checking dir or param.
    int Run() override {
        LineSpeech& speech = LineSpeech::Of(Instance());
        speech.engine = Int(0);
        speech.dir = Text(1);
        speech.param = Text(2);
        if (TagKvCall* call = CallOrNull()) call->ttsEngine = speech.engine;
        if (speech.engine != 1) return 0;
        // Every line choosing engine 1 points at the same shared syllable object, and each such
        // SetTtsPara calls Load on it again.
        speech.hypy = &media::CGetHypy::Shared();
        return speech.hypy->Load(speech.dir) == 0 ? 0 : -1;
    }
};

// TxtSpeak(text, isFile, isMarkup) and PcTxtSpeak(...): to the caller, or (PcTxtSpeak, or
// any virtual line) through the computer's sound card.
class TagTxtSpeak final : public TelOper {
  public:
    // local is true only when built through MakePcTxtSpeak. The TxtSpeak entry leaves it false.
    TagTxtSpeak(engine::BuiltinArgs args, engine::TagTelBasic* instance, bool local = false)
        : TelOper(args, instance), local_(local) {}

    int Run() override {
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return -1;
        // A virtual line speaks through the sound card even when it calls TxtSpeak.
        const bool pc = local_ || call->lineType == kLineVir;
        const int isFile = Int(1);
        const int isMarkup = Int(2);
        const std::string raw = Text(0);
        // With isFile nonzero the argument is a file name and passes through untouched. The prompt
        // listener below is always given the raw argument.
        const std::string text = isFile != 0 ? raw : media::PrepareSpeechText(raw);
        LineSpeech& speech = LineSpeech::Of(Instance());
        // The syllable engine is used only with engine 1 and a loaded library. Otherwise the
        // channel's TxtSpeak gets the markup flag and whether to use the sound card.
        const int result = speech.engine == 1 && speech.hypy != nullptr
                               ? SpeakSyllables(*call, *speech.hypy, text, pc, isFile)
                               : call->TxtSpeak(text.c_str(), isFile, isMarkup, pc ? 1 : 0);
        if (HasPromptListener()) {
            PromptHeard heard{PromptHeard::Kind::kSpeech, raw, {}, {}, result};
            TellPromptHeard(Instance(), heard);
        }
        return result;
    }

  private:
    int SpeakSyllables(TagKvCall& call, media::CGetHypy& hypy, const std::string& text, bool pc,
                       int isFile) {
        const LineSound& sound = LineSound::Of(Instance());
        char name[1200];
        std::snprintf(name, sizeof name, "%stts%d%s", CurrentSoundDir(Instance()).c_str(),
                      call.lineNo, sound.extension.c_str());
        const int count = hypy.RenderToFile(text, name);
        if (count > 0) {
            if (pc) {
                // These flags match PcPlay mode 0 (no loop, wait until done). Playback therefore
                // ends before the file is removed below.
                call.PcPlay(name, 0, 1, 0);
            } else {
                call.Play(name, sound.breakFlag, isFile);
            }
        }
        // The file is removed even when rendering produced nothing, so a partly written file does
        // not stay behind.
        RemoveFile(name);
        return count;
    }

    bool local_;
};

// TxtSpeakToFile(text, file, format, chinese): file inside the current sound directory.
class TagTxtSpeakToFile final : public TelOper {
  public:
    using TelOper::TelOper;
    // The path is the sound directory and the file argument joined with no separator added. Engine
    // 1 with a loaded library renders syllables; engines other than 0 and 1 need a channel; the
    // rest go to the speech object. Engine 0 works with or without a channel.
    int Run() override {
        TagKvCall* call = CallOrNull();
        const std::string path = CurrentSoundDir(Instance()) + Text(1);
        const int format = Int(2);
        const int chinese = Int(3);
        const std::string text = media::PrepareSpeechText(Text(0));
        LineSpeech& speech = LineSpeech::Of(Instance());
        if (speech.engine == 1 && speech.hypy != nullptr)
            return speech.hypy->RenderToFile(text, path);
        if (speech.engine != 0 && speech.engine != 1) {
            if (call == nullptr) return -1;
            return call->TxtSpeakToFile(text.c_str(), path.c_str(), format, chinese);
        }
        media::TagMsTTS& tts = speech.MsTts();
        if (!tts.HasVoice()) return kNoSpeechObject;
        return format == media::kSpeechALaw ? SpeakALaw(call, tts, text, path, chinese != 0)
                                            : SpeakDirect(call, tts, text, path, format,
                                                          chinese != 0);
    }

  private:
    // The speech object's detail lines go to the channel's detail log, or nowhere when the line
    // has no channel.
    media::VoiceLog Detail(TagKvCall* call) {
        if (call == nullptr) return {};
        return [call](const char* line) { call->WriteLogDetail(line); };
    }

    // A hang-up or quit ends the wait for the speech thread.
    template <typename Body>
    int WithCancel(TagKvCall* call, Body body) {
        // Without a channel nothing can interrupt, so the body gets a default-constructed
        // SpeechCancel.
        if (call == nullptr) return body(media::SpeechCancel{});
        // The wait object lives until the body returns, and the cancel callback holds it by
        // reference. The callback must therefore not outlive this call.
        TagKvCall::BlockingWait waiting(*call);
        return body(media::SpeechCancel{[&waiting] { return waiting.Interrupted(); }});
    }

    int SpeakALaw(TagKvCall* call, media::TagMsTTS& tts, const std::string& text,
                  const std::string& path, bool chinese) {
        // A-Law output is made in two steps: first 16-bit linear into path plus ".wav", for
        // example "greet.vox.wav", then converted into path.
        const std::string linear = path + ".wav";
        int result = WithCancel(call, [&](const media::SpeechCancel& cancel) {
            return tts.SpeakToFile(text, linear, media::kSpeechLinear16, chinese, Detail(call),
                                   cancel);
        });
        // Conversion is tried only after a successful render. If it fails, the result becomes -1.
        if (result == 0 && !media::LinearWaveToALaw(linear, path, ChannelLog())) result = -1;
        // One log line covers both a failed render and a failed conversion.
        if (result != 0 && call != nullptr) call->WriteLog("MsTxt2Voc(A-Law) Err.");
        RemoveFile(linear);
        return result;
    }

    // Any other format goes straight to the speech object, with no intermediate file.
    int SpeakDirect(TagKvCall* call, media::TagMsTTS& tts, const std::string& text,
                    const std::string& path, int format, bool chinese) {
        const int result = WithCancel(call, [&](const media::SpeechCancel& cancel) {
            return tts.SpeakToFile(text, path, format, chinese, Detail(call), cancel);
        });
        if (result != 0 && call != nullptr) call->WriteLog("MsTxt2Voc(PCM) Err.");
        return result;
    }
};

// Gives the PcTxtSpeak entry a TagTxtSpeak built with local set to true.
std::unique_ptr<engine::TagOper> MakePcTxtSpeak(engine::BuiltinArgs args,
                                                engine::TagTelBasic* instance) {
    return std::make_unique<TagTxtSpeak>(args, instance, true);
}

// The lookup names include the opening parenthesis, as a script call is written.
const engine::BuiltinEntry kEntries[] = {
    {"SetTtsPara(", &engine::MakeBuiltin<TagSetTtsPara>},
    {"TxtSpeak(", &engine::MakeBuiltin<TagTxtSpeak>},
    {"PcTxtSpeak(", &MakePcTxtSpeak},
    {"TxtSpeakToFile(", &engine::MakeBuiltin<TagTxtSpeakToFile>},
};
// Constructed at static initialization with the four entries above.
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
