// Common base of the telephony built-ins: the argument cells of the call site, the line's
// channel, its voice settings, and the conversions every built-in needs.
//
// Each telephony built-in is one operation class `TagName`; the simple ones are written in
// one line with TEL_BUILTIN. A built-in runs on its line's script thread and reaches only
// its own line's channel and settings.
#pragma once

#include <string>
#include <vector>

#include "engine/arg_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "media/wave_file.h"
#include "platform/clock.h"
#include "telephony/kv_call.h"
#include "telephony/line_sound.h"
#include "telephony/line_voice.h"
#include "telephony/spin_guard.h"

namespace telephony {

class TelOper : public engine::ArgOper {
  public:
    TelOper(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : ArgOper(args), instance_(instance) {}

  protected:
    int Int(size_t i) { return Arg(i).ToInt(); }
    std::string Text(size_t i) { return Arg(i).ToText(); }
    bool IsText(size_t i) { return Arg(i).Type() == engine::kTypeString; }

    engine::TagTelBasic& Instance() { return *instance_; }
    engine::TagTelBasic& Line() { return instance_->LineInstance(); }
    // The line's channel; every line the host runs has one.
    TagKvCall* CallOrNull() { return KvCallOf(instance_->LineInstance()); }
    LineVoice& Voice() { return LineVoice::Of(*instance_); }

    // A log sink for voice-file operations: the channel's run log lines.
    media::VoiceLog ChannelLog() {
        TagKvCall* call = CallOrNull();
        if (call == nullptr) return {};
        return [call](const char* line) { call->WriteLog(line); };
    }

  private:
    engine::TagTelBasic* instance_;
};

// A built-in acting on the channel: -1 when the line has none.
#define TEL_BUILTIN(Name, ...)                                                 \
    class Tag##Name final : public TelOper {                                   \
      public:                                                                  \
        using TelOper::TelOper;                                                \
        int Run() override {                                                   \
            TagKvCall* callPtr = CallOrNull();                                 \
            if (callPtr == nullptr) return -1;                                 \
            [[maybe_unused]] TagKvCall& call = *callPtr;                       \
            __VA_ARGS__                                                        \
        }                                                                      \
    };

// A built-in that waits on the channel: as TEL_BUILTIN, and a line calling it in a loop
// while it returns at once is slowed down (telephony/spin_guard.h).
#define TEL_BLOCKING_BUILTIN(Name, ...)                                        \
    class Tag##Name final : public TelOper {                                   \
      public:                                                                  \
        using TelOper::TelOper;                                                \
        int Run() override {                                                   \
            TagKvCall* callPtr = CallOrNull();                                 \
            if (callPtr == nullptr) return -1;                                 \
            [[maybe_unused]] TagKvCall& call = *callPtr;                       \
            const uint32_t startTick = platform::TickCount();                  \
            const int result = [&]() -> int { __VA_ARGS__ }();                 \
            LineSpinGuard::Of(Instance()).After(Instance(), #Name "(", startTick); \
            return result;                                                     \
        }                                                                      \
    };

}  // namespace telephony
