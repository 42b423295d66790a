// What lines do on their calls, for whoever keeps figures, records and timelines of them.
//
// The engine and the subsystems publish; one sink, installed by a higher layer at start-up,
// listens. Two kinds of facts reach it:
//   - every change of a channel's call state (LineChannel::SetState), which is where a
//     call rings, is answered, dials out and ends, whatever the line's kind;
//   - the end of every run of a watched built-in (Play(, GetKeys(, DbExec(, Http( ...):
//     when a script compiles, the sink is asked which built-ins it watches, and each of
//     those operations is built inside a `WatchedBuiltin`, which times its run and hands
//     the sink its arguments, result and value afterwards. Every other built-in is
//     compiled as before and costs nothing more.
// With no sink installed nothing is wrapped and a state change costs one pointer load.
//
// Threads. Both callbacks run on the line's run thread, after the operation or the state
// change. The sink is installed before the lines load and removed after they have ended;
// it must outlive every operation compiled while it was installed.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/builtin_registry.h"

namespace engine {

class LineChannel;
class TagOper;
class TagTelBasic;
class TagVar;

// How a watched built-in ended, for the sink.
struct BuiltinRun {
    std::string_view name;  // the keyword with its "(", e.g. "Play("
    int watch = 0;          // the sink's own code for the built-in (never 0)
    BuiltinArgs args;       // the argument cells, as they are after the run
    int result = 0;         // what Run() returned
    TagVar* value = nullptr;  // the value cell of a built-in of kind 'v', or null
    uint32_t elapsedMs = 0;
};

class CallEventSink {
  public:
    // channel's call state went from `from` to `to`.
    virtual void OnCallState(LineChannel& channel, int from, int to) = 0;
    // The code under which a built-in is watched, or 0 when it is not.
    virtual int WatchCode(std::string_view builtinName) = 0;
    // A watched built-in of instance starts a run.
    virtual void OnBuiltinStart(TagTelBasic& instance, int watch) = 0;
    // A watched built-in of instance finished a run.
    virtual void OnBuiltinRun(TagTelBasic& instance, const BuiltinRun& run) = 0;
    // Assert( failed in instance's script at the given source line.
    virtual void OnScriptError(TagTelBasic& instance, int sourceLine) = 0;

  protected:
    ~CallEventSink() = default;
};

namespace detail {
extern std::atomic<CallEventSink*> callEventSink;
}

inline CallEventSink* GetCallEventSink() {
    return detail::callEventSink.load(std::memory_order_acquire);
}
// Installs sink (null: none); returns the previous one.
CallEventSink* SetCallEventSink(CallEventSink* sink);

// The operation of a watched built-in, or op itself when the installed sink (if any) does
// not watch name. Called by the statement compiler after the factory made op.
std::unique_ptr<TagOper> WatchBuiltin(std::string_view name, BuiltinArgs args,
                                      std::unique_ptr<TagOper> op, TagTelBasic* instance);

}  // namespace engine
