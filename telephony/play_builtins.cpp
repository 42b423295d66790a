// The media built-ins: playing voice files (or rendering them in play-to-file mode),
// loop play, recording, and number reading with PlayNumber and PcPlayNumber.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "media/number_reading.h"
#include "platform/native_path.h"
#include "telephony/line_sound.h"
#include "telephony/prompt_trace.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

// Play passes at most this many characters of the resolved path to the channel.
constexpr size_t kMaxPlayName = 1023;
// The header every memory voice after the first of a reading is joined without.
constexpr size_t kJoinedHeaderBytes = 90;

// With a null call nothing is written.
void LogRun(TagKvCall* call, const std::string& line) {
    if (call != nullptr) call->WriteLog(line.c_str());
}

// Play(file): rendered in play-to-file mode, a memory voice through the channel's memory
// play, any other file through the channel's Play.
class TagPlay final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        // Without a call the built-in returns -1 before resolving anything.
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return -1;
        const std::string path = ResolveLineVoice(Instance(), Text(0));
        const int result = PlayResolved(*call, path);
        // The listener gets the script's name, the resolved path and the result, whichever way the
        // voice went.
        if (HasPromptListener()) {
            PromptHeard heard{PromptHeard::Kind::kPrompt, Text(0), path, {}, result};
            TellPromptHeard(Instance(), heard);
        }
        return result;
    }

  private:
    int PlayResolved(TagKvCall& call, const std::string& path) {
        // The line's current breakFlag is used, so a nested script's setting holds until that
        // script ends.
        const int breakOnKey = LineSound::Of(Instance()).breakFlag;
        // Play-to-file mode takes precedence over memory voices. Nothing is played, and the result
        // is AppendToLineOutput's, which is -1 when the file cannot be opened.
        if (Voice().playToFile != 0) return AppendToLineOutput(Instance(), path, ChannelLog());
        if (media::MemVoice voice = FindMemVoice(Instance(), path)) {
            return call.PlayMemVoice(voice->data(), 0, static_cast<int>(voice->size()), 0,
                                     breakOnKey);
        }
        // Paths longer than 1023 characters are cut before the call.
        return call.Play(path.substr(0, kMaxPlayName).c_str(), breakOnKey, 0);
    }
};

// The start and record built-ins resolve names as Play does, but they bypass both memory voices
// and play-to-file mode.
TEL_BUILTIN(StartLoopPlay, {
    return call.StartLoopPlay(ResolveLineVoice(Instance(), Text(0)).c_str(), 0);
})
TEL_BUILTIN(ReLoopPlay, { return call.ReLoopPlay(); })
TEL_BUILTIN(Stop, {
    call.Stop();
    return 0;
})
TEL_BUILTIN(Record, {
    return call.Record(ResolveLineVoice(Instance(), Text(0)).c_str(), Int(1),
                       LineSound::Of(Instance()).breakFlag);
})
TEL_BUILTIN(StartRecord, {
    return call.StartRecord(ResolveLineVoice(Instance(), Text(0)).c_str(), Int(1));
})
TEL_BUILTIN(EnableLineSpeaker, {
    call.EnableLineSpeaker(Int(0));
    return 0;
})

// PlayNumber(value, kind) and PcPlayNumber(value, kind): 0 when played or rendered; -1
// when the value gives no prompt, -2 when the temporary file cannot be written, -3 when
// the memory voices of the reading are empty.
class TagPlayNumber final : public TelOper {
  public:
    TagPlayNumber(engine::BuiltinArgs args, engine::TagTelBasic* instance, int local = 0)
        : TelOper(args, instance), local_(local) {}

    int Run() override {
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return -1;
        auto& sound = LineSound::Of(Instance());
        const std::string value = Text(0);
        // The names depend on the value, the kind Int(1) and the current directory index. An empty
        // list means the value gives no prompt.
        const std::vector<std::string> names =
            media::NumberPromptNames(value, Int(1), sound.current);
        if (names.empty()) {
            LogRun(call, "TagPlayNumber('" + value + "'): fCount=0");
            return -1;
        }
        std::vector<std::string> files;
        files.reserve(names.size());
        // With dirs[current] "snd/" and extension ".WAV", a name N becomes "snd/N.WAV".
        for (const std::string& name : names)
            files.push_back(sound.dirs[sound.current] + name + sound.extension);

        const bool rendering = Voice().playToFile != 0;
        // Memory play needs all three: no rendering, PlayNumber rather than PcPlayNumber (local_
        // 0), and a memory voice for the first file. Later files are looked up one by one.
        const int result = rendering || local_ != 0 || !FindMemVoice(Instance(), files[0])
                               ? PlayThroughFile(*call, value, files, rendering, sound.breakFlag)
                               : PlayFromMemory(*call, value, files, sound.breakFlag);
        if (HasPromptListener()) {
            PromptHeard heard{PromptHeard::Kind::kNumber, value, {}, names, result};
            TellPromptHeard(Instance(), heard);
        }
        return result;
    }

  private:
    int PlayThroughFile(TagKvCall& call, const std::string& value,
                        const std::vector<std::string>& files, bool rendering, int breakOnKey) {
        // When rendering, the line's rendering file is kept and extended. When playing, it is
        // truncated first and removed after the play.
        const std::string temporary = LineOutputFile(Instance());
        std::FILE* out = OpenLineRendering(temporary, rendering);
        if (out == nullptr) {
            LogRun(&call, "TagPlayNumber('" + value + "'): Open File error: " + temporary);
            return -2;
        }
        const media::VoiceLog log = ChannelLog();
        for (const std::string& file : files)
            media::AppendSoundToFile(out, file, log);
        std::fclose(out);
        if (rendering) return 0;
        // local_ is Play's third argument: 1 for PcPlayNumber, 0 for PlayNumber. The play's result
        // is dropped and 0 returned.
        call.Play(temporary.c_str(), breakOnKey, local_);
        // The file is removed under the same native name OpenLineRendering opened.
        std::remove(platform::NativePath(temporary).c_str());
        return 0;
    }

    int PlayFromMemory(TagKvCall& call, const std::string& value,
                       const std::vector<std::string>& files, int breakOnKey) {
        std::vector<uint8_t> joined;
        for (size_t i = 0; i < files.size(); ++i) {
            media::MemVoice voice = FindMemVoice(Instance(), files[i]);
            if (!voice) continue;
            // The first voice keeps its header; each later one loses its first 90 bytes, and one
            // of 90 bytes or fewer adds nothing. Voices of 1000, 500 and 60 bytes join into 1000 +
            // 410 + 0 = 1410 bytes.
            const size_t skip = i == 0 ? 0 : std::min(kJoinedHeaderBytes, voice->size());
            joined.insert(joined.end(), voice->begin() + static_cast<long>(skip), voice->end());
        }
        // The buffer is empty only when the first voice is empty and every later one is missing or
        // 90 bytes or fewer.
        if (joined.empty()) {
            LogRun(&call, "TagPlayNumber('" + value + "'): size=0");
            return -3;
        }
        call.PlayMemVoice(joined.data(), 0, static_cast<int>(joined.size()), 0, breakOnKey);
        return 0;
    }

    int local_;
};

// PcPlayNumber is PlayNumber with local_ 1, which always takes the file path.
std::unique_ptr<engine::TagOper> MakePcPlayNumber(engine::BuiltinArgs args,
                                                  engine::TagTelBasic* instance) {
    return std::make_unique<TagPlayNumber>(args, instance, 1);
}

// Each entry pairs a built-in's name, written with its "(", with its maker. PlayNumber and
// PcPlayNumber share TagPlayNumber.
const engine::BuiltinEntry kEntries[] = {
    {"Play(", &engine::MakeBuiltin<TagPlay>},
    {"StartLoopPlay(", &engine::MakeBuiltin<TagStartLoopPlay>},
    {"ReLoopPlay(", &engine::MakeBuiltin<TagReLoopPlay>},
    {"Stop(", &engine::MakeBuiltin<TagStop>},
    {"Record(", &engine::MakeBuiltin<TagRecord>},
    {"StartRecord(", &engine::MakeBuiltin<TagStartRecord>},
    {"EnableLineSpeaker(", &engine::MakeBuiltin<TagEnableLineSpeaker>},
    {"PlayNumber(", &engine::MakeBuiltin<TagPlayNumber>},
    {"PcPlayNumber(", &MakePcPlayNumber},
};
// A namespace-scope object, so the table is registered during static initialisation.
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
