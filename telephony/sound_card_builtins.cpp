// The sound-card and operator-keys built-ins: PcPlay and IsPcPlayEnd play on the computer's
// own sound output through the line's channel; PcGetKeys takes the keys an operator types
// into the line's keys cell of the line grid, PcSetKeys writes a line's keys cell.
#include <string>
#include <string_view>

#include "telephony/line_events.h"
#include "telephony/tel_builtin.h"
#include "telephony/vir_call.h"

namespace telephony {
namespace {

// The working copy of the keys cell: a longer cell is read in its first kMaxCellCopy
// characters, the rest staying in the cell for the next PcGetKeys.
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

    // Takes the first count characters of the cell (the keys, less a "#" at the end of
    // them) and gives count as the result.
    int Take(LineEvents& events, int line, size_t count, bool dropHash, std::string& keys) {
        const std::string cell = events.KeysCell(line);
        keys = cell.substr(0, count);
        if (dropHash && !keys.empty() && keys.back() == '#') keys.pop_back();
        if (count > 0) {
            events.SetKeysCell(line, cell.size() > count ? std::string_view(cell).substr(count)
                                                         : std::string_view());
        }
        const bool starToPoint = Voice().starToPoint != 0;
        for (char& c : keys) {
            if (starToPoint && c == '*') c = '.';
            else if (!starToPoint && c == '.') c = '*';
        }
        return static_cast<int>(count);
    }

    // The keys up to the first terminator, or max length of them: the number of characters
    // taken from the cell. -1 on the inter-key or the overall time-out, -2 when the call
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
        const int line = call.lineNo;
        while (!flags.closing.Get()) {
            if (call.IsAbort() || flags.quitRequest.Get() || flags.stop.Get()) break;
            call.IsOnline();
            if (call.State() == kCallReleased) break;
            LineEvents* events = GetLineEvents();
            const std::string cell = events != nullptr ? events->KeysCell(line) : std::string();
            const std::string_view text = std::string_view(cell).substr(0, kMaxCellCopy);
            if (events != nullptr && endKey != 0) {
                for (size_t i = 0; i < text.size(); ++i) {
                    if (IsTerminator(text[i], endKey)) return Take(*events, line, i + 1, true, keys);
                }
            }
            if (text.size() >= max) {
                if (events != nullptr) return Take(*events, line, max, false, keys);
                return 0;  // no cell: only a max length of 0 is reached
            }
            const uint32_t now = clock.TickCount();
            if (text.size() != lastLength) {
                lastLength = text.size();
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

// PcSetKeys(line, text): shown in that line's keys cell by its key display setting; 0.
class TagPcSetKeys final : public TelOper {
  public:
    using TelOper::TelOper;
    int Run() override {
        const int line = Int(0);
        if (LineEvents* events = GetLineEvents()) events->Keys(line, Text(1));
        NotifyKeysTyped(line);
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
