// The sound-card and operator-keys built-ins: PcPlay and IsPcPlayEnd play on the computer's
// own sound output through the line's channel; PcGetKeys takes the keys waiting in the
// line's key queue (which the operator types into), PcSetKeys gives a line keys.
#include <string>
#include <string_view>

#include "telephony/line_events.h"
#include "telephony/line_keys.h"
#include "telephony/tel_builtin.h"

namespace telephony {
namespace {

// The working copy of the waiting keys: of more keys the first kMaxCellCopy are looked at,
// the rest staying in the queue for the next PcGetKeys.
constexpr size_t kMaxCellCopy = 1027;
constexpr uint32_t kKeyPollMs = 30;

// PcPlay(file, mode): mode 0 plays and waits, a negative mode plays without waiting, a
// positive one plays in a loop without waiting. In play-to-file mode the file is appended
// to the line's rendering file instead.
class TagPcPlay final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return -1;
        const std::string path = ResolveLineVoice(Instance(), Text(0));
        if (Voice().playToFile != 0) return AppendToLineOutput(Instance(), path, ChannelLog());
        const int mode = Int(1);
        return call->PcPlay(path.c_str(), mode > 0 ? 1 : 0, mode == 0 ? 1 : 0, 0);
    }
};

TEL_BUILTIN(IsPcPlayEnd, {
    const int ended = call.IsPcPlayEnd();
    Arg(0).SetInt(ended);
    return ended;
})

// PcGetKeys(var keys, max length, time-out seconds): see PcGetKeysRun.
class TagPcGetKeys final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return -1;
        std::string keys;
        const int result = PcGetKeysRun(*call, keys);
        Arg(0).SetText(keys.c_str());
        return result;
    }

  private:
    // Whether c ends the input: with an end key set, "#" always does; "*" or "." as the end
    // key makes both of them end it; any other end key ends it itself.
    static bool IsTerminator(char c, char endKey) {
        if (c == '#') return true;
        if (endKey == '*' || endKey == '.') return c == '*' || c == '.';
        return c == endKey;
    }

    // Takes the keys up to the first terminator, or the first max of them, from the key
    // queue in one step: false when neither is there yet. keys gets them, less a "#" that
    // ended them; count how many left the queue.
    bool Take(TagKvCall& call, char endKey, size_t max, std::string& keys, size_t& count,
              size_t& waiting) {
        bool complete = false;
        bool byTerminator = false;
        keys = call.Keys().TakeScanned([&](std::string_view queued) {
            const std::string_view text = queued.substr(0, kMaxCellCopy);
            waiting = text.size();
            if (endKey != 0) {
                for (size_t i = 0; i < text.size(); ++i) {
                    if (IsTerminator(text[i], endKey)) {
                        complete = byTerminator = true;
                        return i + 1;
                    }
                }
            }
            complete = text.size() >= max;
            return complete ? max : size_t{0};
        });
        if (!complete) return false;
        count = keys.size();
        if (byTerminator && !keys.empty() && keys.back() == '#') keys.pop_back();
        const bool starToPoint = Voice().starToPoint != 0;
        for (char& c : keys) {
            if (starToPoint && c == '*') c = '.';
            else if (!starToPoint && c == '.') c = '*';
        }
        return true;
    }

    // The keys up to the first terminator, or max length of them: the number of characters
    // taken from the key queue. -1 on the inter-key or the overall time-out, -2 when the call
    // ended, the channel was aborted or the script is closing.
    int PcGetKeysRun(TagKvCall& call, std::string& keys) {
        const std::string& endKeyText = LineSound::Of(Instance()).endKey;
        const char endKey = endKeyText.empty() ? 0 : endKeyText[0];
        const int maxArg = Int(1);
        const size_t max = maxArg <= 0 ? 0
                           : static_cast<size_t>(maxArg) > kMaxCellCopy ? kMaxCellCopy
                                                                         : static_cast<size_t>(maxArg);
        const int seconds = Int(2);
        engine::RunFlags& flags = Line().Flags();
        platform::Clock& clock = call.GetClock();
        const uint32_t start = clock.TickCount();
        uint32_t lastGrowth = start;
        size_t lastLength = 0;
        while (!flags.closing.Get()) {
            if (call.IsAbort() || flags.quitRequest.Get() || flags.stop.Get()) break;
            call.IsOnline();
            if (call.State() == kCallReleased) break;
            size_t count = 0;
            size_t waiting = 0;
            if (Take(call, endKey, max, keys, count, waiting)) return static_cast<int>(count);
            const uint32_t now = clock.TickCount();
            if (waiting != lastLength) {
                lastLength = waiting;
                lastGrowth = now;
            }
            const bool interKeyPassed =
                call.keyTime > 0 && now - lastGrowth >= static_cast<uint32_t>(call.keyTime) * 1000;
            const bool overallPassed =
                seconds > 0 && now - start >= static_cast<uint32_t>(seconds) * 1000;
            if (interKeyPassed || overallPassed) {
                keys.clear();
                return -1;
            }
            call.Wake().Wait(kKeyPollMs, clock);
        }
        keys.clear();
        return -2;
    }
};

// PcSetKeys(line, text): the text becomes the keys waiting for that line, and is shown in
// its Keys cell by its key display setting; 0.
class TagPcSetKeys final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        const int line = Int(0);
        const std::string text = Text(1);
        ReplaceLineKeys(line, text);
        if (LineEvents* events = GetLineEvents()) events->Keys(line, text);
        return 0;
    }
};

const engine::BuiltinEntry kEntries[] = {
    {"PcPlay(", &engine::MakeBuiltin<TagPcPlay>},
    {"IsPcPlayEnd(", &engine::MakeBuiltin<TagIsPcPlayEnd>},
    {"PcGetKeys(", &engine::MakeBuiltin<TagPcGetKeys>},
    {"PcSetKeys(", &engine::MakeBuiltin<TagPcSetKeys>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
