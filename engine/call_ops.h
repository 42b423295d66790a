// Calls of script functions, `return(` and `Exit(`.
//
// TagCall (kind 'R', source text "call") is built by the statement compiler
// for a call statement whose callee names a cell, and by a timer for its
// function. `return(` and `Exit(` are plain built-ins: they register through
// the built-in factory table (engine/builtin_registry.h) like any other and
// are constructed as T(args, compilingInstance).
//
// The process quit hook: `Exit(` asks the process shell to shut the system
// down. The engine knows no shell; the shell installs a handler at start
// (the system's shell posts its quit message; `windrelle run` ends the run
// and exits with the code). Without a handler, `Exit(` only logs.
#pragma once

#include <array>
#include <functional>

#include "engine/builtin_registry.h"
#include "engine/run_observers.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace engine {

class TagTelBasic;

// The cell of argument i, or the shared NULL cell when the statement gave
// fewer (the keyword table fixes the count, so only a hand-built operation
// can do that).
TagVar* ArgOrNull(BuiltinArgs args, size_t i);

// Called on the line's thread by `Exit(code)`. The handler logs "Exit()!"
// and asks the shell to quit (the system's shell: app::Exit()); a non-zero
// code is also the moment it signals its "DariRod Quit" named event when
// that exists.
using ProcessQuitHandler = std::function<void(TagTelBasic& line, int code)>;
// Installs (or, with an empty handler, removes) the process's handler.
void SetProcessQuitHandler(ProcessQuitHandler handler);
// Calls the handler; without one, only logs "Exit()!" to the run log.
void RequestProcessQuit(TagTelBasic& line, int code);

// A call of the function held by `callee`, with copy-in and copy-out of the
// argument cells.
class TagCall final : public TagOper {
  public:
    static constexpr int kMaxArgs = 40;

    // args: the argument cells in source order (at most kMaxArgs are kept).
    TagCall(TagVar* callee, TagTelBasic* caller, BuiltinArgs args);

    // The function's `_retVal` converted to integer (also assigned to the
    // caller's `_retVal`); -1 when the callee is not a function, -2 when the
    // argument count does not match.
    int Run() override;

    // The function to run when the call can be made (callee a function,
    // argument count matching, depth left); null otherwise: Run() then
    // reports why.
    TagTelBasic* ReadyFunction() const;
    // Makes the call of a ready function: copy-in, the function's run,
    // copy-out, its `_retVal` into the caller's. observer (may be null)
    // hears the shown function change. Answers what Run() answers.
    int Call(TagTelBasic& function, RunObserver* observer);
    // The halves of Call() around the function's run, for a run loop that
    // runs the function's operations itself: copy-in and the call depth;
    // then the depth back, copy-out and the `_retVal`s, answering what Call()
    // answers.
    // Inline, in engine/call_halves.h. With argumentsWritten false (the
    // caller knows the run wrote no parameter and no argument cell), the
    // arguments hold what the parameters hold already: only the maps the
    // parameters hold are handed back.
    inline void Enter(TagTelBasic& function, RunObserver* observer);
    inline int Leave(TagTelBasic& function, RunObserver* observer, bool argumentsWritten = true);

    TagVar* callee = nullptr;
    TagTelBasic* caller = nullptr;  // the calling (compiling) instance
    int argCount = 0;
    std::array<TagVar*, kMaxArgs> args{};
};

// return(value): the value becomes the instance's `_retVal`; the run of the
// instance ends (kind 'r', Next() is null).
class TagReturn final : public TagOper {
  public:
    TagReturn(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;
    TagOper* Next() override { return nullptr; }

    TagVar* Value() const { return value_; }
    TagTelBasic* Instance() const { return instance_; }

  private:
    TagVar* value_;
    TagTelBasic* instance_;
};

// Exit(code): asks the process to shut down; returns the code.
class TagExit final : public TagOper {
  public:
    TagExit(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;

  private:
    TagVar* code_;
    TagTelBasic* instance_;
};

}  // namespace engine
