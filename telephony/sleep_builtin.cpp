// The built-in Sleep(seconds): waits on the line's wake event until the time has passed,
// the line's caller hangs up, the channel is aborted or the interpreter is asked to stop.
// Sleep(0) has no time limit: the script waits for the hang-up or the end of the system.
#include <cmath>
#include <cstdint>

#include "engine/builtin_registry.h"
#include "engine/call_ops.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "platform/clock.h"
#include "platform/wake_event.h"
#include "telephony/kv_call.h"

namespace telephony {
namespace {

// How often the wait looks at the call without being woken: often while a call is
// connected (its talk-time limit is a matter of time, nobody notifies it), and otherwise
// only as a safety net, so that thousands of idle lines do not keep the processor busy.
// Hang-up, abort, keys, the stop requests and every change of the call state wake the
// wait at once; a call that connects meanwhile switches it to the short step.
constexpr uint32_t kOnlineCheckMs = 20;
constexpr uint32_t kIdleCheckMs = 60000;
// A line without a channel has nobody to wake it: it looks at its flags this often.
constexpr uint32_t kNoChannelCheckMs = 1000;

class TagSleep final : public engine::TagOper {
  public:
    TagSleep(engine::BuiltinArgs args, engine::TagTelBasic* instance)
        : seconds_(engine::ArgOrNull(args, 0)), instance_(instance) {}

    int Run() override {
        // Whole milliseconds, truncated toward zero; 0 is no limit, a negative time has
        // passed already.
        const double ms = std::trunc(seconds_->ToFloat() * 1000.0);
        if (ms < 0) return 0;
        uint32_t limit = platform::WakeEvent::kForever;
        if (ms > 0 && ms < static_cast<double>(platform::WakeEvent::kForever)) {
            limit = static_cast<uint32_t>(ms);
        }

        engine::TagTelBasic& line = instance_->LineInstance();
        engine::RunFlags& flags = line.Flags();
        auto stopAsked = [&] {
            return flags.closing.Get() || flags.quitRequest.Get() || flags.stop.Get() ||
                   instance_->MainInstance().QuitPending();
        };
        TagKvCall* call = KvCallOf(line);
        if (call == nullptr) {
            platform::WakeEvent idle;
            platform::WaitUntil(idle, platform::SystemClock(), limit, stopAsked, kNoChannelCheckMs);
            return 0;
        }
        TagKvCall::BlockingWait wait(*call);
        platform::Clock& clock = call->GetClock();
        const uint32_t start = clock.TickCount();
        bool ended = false;
        while (!ended) {
            const bool online = call->State() == kCallConnected;
            uint32_t left = limit;
            if (limit != platform::WakeEvent::kForever) {
                const uint32_t elapsed = clock.TickCount() - start;  // wraps with the tick
                if (elapsed >= limit) break;
                left = limit - elapsed;
            }
            // Ends on a stop or an interruption, or returns to pick the step anew when the
            // call connects or stops being connected.
            auto done = [&] {
                if (stopAsked() || wait.Interrupted()) return ended = true;
                return (call->State() == kCallConnected) != online;
            };
            if (!platform::WaitUntil(call->Wake(), clock, left, done,
                                     online ? kOnlineCheckMs : kIdleCheckMs))
                break;  // the time has passed
        }
        return 0;
    }

  private:
    engine::TagVar* seconds_;
    engine::TagTelBasic* instance_;
};

const engine::BuiltinEntry kEntries[] = {
    {"Sleep(", &engine::MakeBuiltin<TagSleep>},
};
const engine::BuiltinRegistrar kRegistrar{kEntries};

}  // namespace
}  // namespace telephony
