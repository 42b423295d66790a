// The key built-ins: collecting DTMF keys with GetKeys, sending them, the key buffer, and
// the line settings GetKeys works with (end key, time-out voice, star to point, key
// display, break-on-key, inter-key time).
#include <algorithm>
#include <string>

#include "telephony/line_sound.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

constexpr int kDefaultKeyRoom = 100;

// GetKeys(var keys, max length, time-out seconds): the keys collected until the end key,
// the maximum length (a maximum of 0 or less takes one key), the inter-key or the overall
// time-out. On a time-out (-1) with a time-out voice set, the voice is played and the call
// hung up. "*" and "." are swapped by the star-to-point setting.
class TagGetKeys final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return -1;
        auto& sound = LineSound::Of(Instance());
        const int maxLength = Int(1);
        const size_t room = static_cast<size_t>(maxLength > 0 ? maxLength : kDefaultKeyRoom);
        const char endKey = sound.endKey.empty() ? 0 : sound.endKey[0];
        std::string keys;
        const int result = call->GetKeys(keys, maxLength, Int(2), endKey);
        if (keys.size() > room) keys.resize(room);
        if (result < 0 && !sound.timeoutVoice.empty()) {
            call->Play(ResolveLineVoice(Instance(), sound.timeoutVoice).c_str(), 0, 0);
            call->Hangup();
        }
        const bool starToPoint = Voice().starToPoint != 0;
        for (char& c : keys) {
            if (starToPoint && c == '*') c = '.';
            else if (!starToPoint && c == '.') c = '*';
        }
        Arg(0).SetText(keys.c_str());
        return result;
    }
};

TEL_BUILTIN(SetKeys, { return call.SetKeys(Text(0).c_str()); })
TEL_BUILTIN(ClearKeys, {
    call.ClearKeys();
    return 0;
})
TEL_BUILTIN(KeysLen, {
    const int n = call.KeysLen();
    Arg(0).SetInt(n);
    return n;
})
TEL_BUILTIN(SetKeyTime, {
    call.SetKeyTime(Int(0));
    return 0;
})
TEL_BUILTIN(SetBreak, {
    const int on = Int(0) != 0 ? 1 : 0;
    LineSound::Of(Instance()).breakFlag = on;
    call.SetBreak(static_cast<unsigned char>(on));
    return 0;
})

// SetEndKey(text): the first character; an empty text sets none.
class TagSetEndKey final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        const std::string text = Text(0);
        LineSound::Of(Instance()).endKey = text.substr(0, 1);
        return 0;
    }
};

// SetTimeoutVoc(file): 0 for a text, which becomes the time-out voice; any other value
// clears it and gives -1.
class TagSetTimeoutVoc final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        auto& sound = LineSound::Of(Instance());
        if (!IsText(0)) {
            sound.timeoutVoice.clear();
            return -1;
        }
        sound.timeoutVoice = Arg(0).Text();
        return 0;
    }
};

class TagSetDispKeys final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override { return LineSound::Of(Instance()).displayKeys = Int(0); }
};

class TagSetStarToPoint final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        Voice().starToPoint = Int(0) != 0 ? 1 : 0;
        return 0;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"GetKeys(", &engine::MakeBuiltin<TagGetKeys>},
    {"SetKeys(", &engine::MakeBuiltin<TagSetKeys>},
    {"ClearKeys(", &engine::MakeBuiltin<TagClearKeys>},
    {"KeysLen(", &engine::MakeBuiltin<TagKeysLen>},
    {"SetKeyTime(", &engine::MakeBuiltin<TagSetKeyTime>},
    {"SetBreak(", &engine::MakeBuiltin<TagSetBreak>},
    {"SetEndKey(", &engine::MakeBuiltin<TagSetEndKey>},
    {"SetTimeoutVoc(", &engine::MakeBuiltin<TagSetTimeoutVoc>},
    {"SetDispKeys(", &engine::MakeBuiltin<TagSetDispKeys>},
    {"SetStarToPoint(", &engine::MakeBuiltin<TagSetStarToPoint>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
