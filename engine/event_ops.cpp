// Run time of the handler statements, IsSysQuit(, Assert(, the timer
// statements and Eval(.
#include "engine/event_ops.h"

#include <string>

#include "base/log.h"
#include "engine/call_events.h"
#include "engine/call_ops.h"
#include "engine/expression_compiler.h"
#include "engine/sys_timers.h"
#include "engine/tag_tel_basic.h"
#include "engine/line_channel.h"

namespace engine {
namespace {

// Pause on the line's clock before Close answers.
constexpr uint32_t kCloseSleepMs = 50;

// Each name carries its "(" as the keyword lookup does; the registrar adds these factories to the
// built-in table when the program starts.
const BuiltinEntry kEntries[] = {
    {"IsSysQuit(", MakeBuiltin<TagIsSysQuit>},
    {"Assert(", MakeBuiltin<TagAssert>},
    {"StartTimer(", MakeBuiltin<TagStartTimer>},
    {"StopTimer(", MakeBuiltin<TagStopTimer>},
    {"Eval(", MakeBuiltin<TagEval>},
};
const BuiltinRegistrar kRegistrar{kEntries};

}  // namespace

// ---- OnDisconn() / Close(), OnSysQuit()

int TagClose::Run() {
    LineChannel* channel = instance_->Channel();
    // Without a channel there is nothing to close and no failure code: 0.
    if (channel == nullptr) return 0;
    // Only a released call moves on to handled; any other state is left as it is.
    if (channel->State() == kCallReleased) channel->SetState(kCallDisconnHandled);
    // Read and cleared, so a second Close answers 0 unless a new dial failure was recorded.
    const int code = channel->lastDialFailure;
    channel->lastDialFailure = 0;
    channel->GetClock().SleepMs(kCloseSleepMs);
    return code;
}

int TagOnSysQuit::Run() {
    instance_->EnterQuitHandler();
    return 0;
}

// ---- IsSysQuit(, Assert(

TagIsSysQuit::TagIsSysQuit(BuiltinArgs args, TagTelBasic* instance)
    : out_(ArgOrNull(args, 0)), instance_(instance) {}

int TagIsSysQuit::Run() {
    // The quit request is read from the line instance, so the flag is shared by the main script
    // and its functions.
    const int quit = instance_->LineInstance().Flags().quitRequest.Get() ? 1 : 0;
    out_->SetInt(quit);
    return quit;
}

TagAssert::TagAssert(BuiltinArgs args, TagTelBasic* instance)
    : condition_(ArgOrNull(args, 0)), instance_(instance) {}

int TagAssert::Run() {
    const int value = condition_->ToInt();
    // A non-zero condition passes, and the statement answers the condition's own value.
    if (value != 0) return value;
    TagTelBasic& line = instance_->LineInstance();
    if (CallEventSink* sink = GetCallEventSink()) sink->OnScriptError(line, sourceLine);
    RunObserver* observer = line.Observer();
    // When an observer takes the failure the main instance is paused; otherwise the failure is
    // only logged on the channel, if any. Either way the result is 0.
    if (observer != nullptr && observer->OnAssertFailed(line, *this)) {
        // The debugger showed the failure: stop here as at a breakpoint.
        line.MainInstance().Flags().paused.Set(true);
    } else if (LineChannel* channel = instance_->Channel()) {
        channel->Log("Assert Failed: line=%d", sourceLine);
    }
    return 0;
}

// ---- timers

TagStartTimer::TagStartTimer(BuiltinArgs args, TagTelBasic* instance)
    : function_(ArgOrNull(args, 0)), seconds_(ArgOrNull(args, 1)), instance_(instance) {
    // Created at construction, that is at compile time, so Run can find the timer by name; a cell
    // of any other type creates nothing and Run answers -1.
    if (function_->Type() == kTypeFunction)
        instance_->Timers()->Create(function_->Name(), function_, instance_);
}

int TagStartTimer::Run() {
    if (function_->Type() != kTypeFunction) return -1;
    TagTimer* timer = instance_->Timers()->Find(function_->Name());
    LineChannel* channel = instance_->Channel();
    if (timer == nullptr || channel == nullptr) return -1;
    // Seconds become milliseconds: 2.5 gives an interval of 2500.
    timer->interval = FloatToInt32(seconds_->ToFloat() * 1000.0);
    timer->active = 1;
    // The current tick becomes the last firing.
    timer->lastFiring = channel->GetClock().TickCount();
    return 0;
}

TagStopTimer::TagStopTimer(BuiltinArgs args, TagTelBasic* instance)
    : function_(ArgOrNull(args, 0)), instance_(instance) {}

int TagStopTimer::Run() {
    TagSysTimers& timers = *instance_->Timers();
    // An integer 0 stops every timer; any other argument is looked up by the cell's name, -1 when
    // no timer has it.
    if (function_->Type() == kTypeInt && function_->IntField() == 0) {
        timers.StopAll();
        return 0;
    }
    TagTimer* timer = timers.Find(function_->Name());
    if (timer == nullptr) return -1;
    timer->active = 0;
    return 0;
}

// ---- Eval(

TagEval::TagEval(BuiltinArgs args, TagTelBasic* instance)
    : text_(ArgOrNull(args, 0)), instance_(instance) {}

int TagEval::Run() {
    VariableTable& table = instance_->Variables();
    TagVar& retVal = table.RetVal();
    const std::string text = text_->ToText();
    if (text.size() > kMaxEvalText) {
        // Compiling takes a few hundred bytes per byte of text: a longer one from outside
        // could take the process's memory. The usual failure, before any of that.
        base::WriteRunLog(("Eval(" + text.substr(0, 40) + "...) :text longer than " +
                           std::to_string(kMaxEvalText) + " bytes,")
                              .c_str());
        // An oversized text ends as a failed compile does: the result is null and the statement
        // answers 0.
        retVal.SetNull();
        return 0;
    }
    std::string error;
    std::string warning;
    // A long text from outside must not hold the line past a quit, stop or close.
    TagTelBasic& line = instance_->LineInstance();
    TagTelBasic& main = instance_->MainInstance();
    // Checks both the line and the main instance, since a quit, close or stop may be set on
    // either.
    auto interrupted = [&line, &main] {
        const uint32_t bits = RunFlags::kQuitRequest | RunFlags::kClosing | RunFlags::kStop;
        return line.Flags().Any(bits) || main.Flags().Any(bits);
    };
    // The value is computed into TempVal and copied to RetVal only on success, so a failed or
    // interrupted text leaves RetVal null rather than half computed.
    if (EvaluateExpression(*instance_, text, table.TempVal(), &error, &warning, interrupted)) {
        retVal.Assign(table.TempVal());
    } else {
        base::WriteRunLog(("Eval(" + text + ") :" + error + "," + warning).c_str());
        retVal.SetNull();
    }
    return retVal.ToInt();
}

}  // namespace engine
