// The voice-file built-ins: the line's sound directories, language and extension,
// play-to-file mode, memory voices, and the file tools TrimVocFile and MixVocFile.
#include <cstdio>

#include "media/voice_mix.h"
#include "media/voice_names.h"
#include "media/voice_units.h"
#include "platform/native_path.h"
#include "telephony/line_sound.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

// SelectLan(n): n when it is 0, 1 or 2; -1 (nothing changes) otherwise.
class TagSelectLan final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        const int n = Int(0);
        if (n < 0 || n > 2) return -1;
        LineSound::Of(Instance()).current = n;
        return n;
    }
};

// SetSndDir(dir0, dir1, dir2): each non-empty directory stored with a closing "\".
class TagSetSndDir final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        auto& sound = LineSound::Of(Instance());
        for (size_t i = 0; i < 3; ++i)
            sound.dirs[i] = media::SoundDirectory(Text(i));
        return 0;
    }
};

// GetCurSndDir(var dir, var n).
class TagGetCurSndDir final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        auto& sound = LineSound::Of(Instance());
        Arg(0).SetText(sound.dirs[sound.current].c_str());
        Arg(1).SetInt(sound.current);
        return 0;
    }
};

// SetSndExt(ext): the text as given, dot included.
class TagSetSndExt final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        LineSound::Of(Instance()).extension = Text(0);
        return 0;
    }
};

// SetPlayToFile(flag): turning it on starts the line's rendering file empty; -1 (and the
// mode stays off) when that file cannot be created.
class TagSetPlayToFile final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        LineVoice& voice = Voice();
        if (Int(0) == 0) {
            voice.playToFile = 0;
            return 0;
        }
        std::FILE* f = std::fopen(platform::NativePath(LineOutputFile(Instance())).c_str(), "wb");
        if (f == nullptr) {
            voice.playToFile = 0;
            return -1;
        }
        std::fclose(f);
        voice.playToFile = 1;
        return 0;
    }
};

media::TagMemVocs& TableOf(TelOper&, LineVoice& voice, int shared) {
    return shared != 0 ? media::SharedMemVocs() : voice.memVocs;
}

// LoadVocFile(file, shared): the bytes loaded; -1 for an empty or non-text name; -2 when
// the file cannot be read, is empty or is loaded already.
class TagLoadVocFile final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        if (!IsText(0) || Arg(0).Bytes().empty()) return -1;
        const std::string path = ResolveLineVoice(Instance(), Arg(0).Text());
        const int n = TableOf(*this, Voice(), Int(1)).Load(path, ChannelLog());
        return n == -3 ? -2 : n;
    }
};

// UnloadVocFile(file, shared): a name beginning with "*" removes every voice of the table.
class TagUnloadVocFile final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        if (!IsText(0)) return -1;
        media::TagMemVocs& table = TableOf(*this, Voice(), Int(1));
        const char* name = Arg(0).Text();
        if (name[0] == '*') {
            table.UnloadAll();
        } else {
            table.Unload(ResolveLineVoice(Instance(), name));
        }
        return 0;
    }
};

// TrimVocFile(file): the number of speech units minus one, or -2, -3, -4.
class TagTrimVocFile final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        return media::TrimVoiceFile(ResolveLineVoice(Instance(), Text(0)), ChannelLog());
    }
};

// MixVocFile(file1, volume1, offset ms, file2, volume2, out file): always 1.
class TagMixVocFile final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        media::MixVoiceFiles(ResolveLineVoice(Instance(), Text(0)), Arg(1).ToFloat(), Int(2),
                             ResolveLineVoice(Instance(), Text(3)), Arg(4).ToFloat(),
                             ResolveLineVoice(Instance(), Text(5)), ChannelLog());
        return 1;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"SelectLan(", &engine::MakeBuiltin<TagSelectLan>},
    {"SetSndDir(", &engine::MakeBuiltin<TagSetSndDir>},
    {"GetCurSndDir(", &engine::MakeBuiltin<TagGetCurSndDir>},
    {"SetSndExt(", &engine::MakeBuiltin<TagSetSndExt>},
    {"SetPlayToFile(", &engine::MakeBuiltin<TagSetPlayToFile>},
    {"LoadVocFile(", &engine::MakeBuiltin<TagLoadVocFile>},
    {"UnloadVocFile(", &engine::MakeBuiltin<TagUnloadVocFile>},
    {"TrimVocFile(", &engine::MakeBuiltin<TagTrimVocFile>},
    {"MixVocFile(", &engine::MakeBuiltin<TagMixVocFile>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
