// The handler statements OnDisconn() / Close() and OnSysQuit(), the quit
// test IsSysQuit(, Assert(, the timer statements and Eval(.
//
// How the statement compiler builds them:
// - OnDisconn(, Close( and OnSysQuit( are built by the compiler itself,
//   because their operation index is what they register: once the operation
//   has its index, the compiler sets
//     OnDisconn( / Close(  ->  compiling.MainInstance().SetDisconnHandlerIndex(index)
//     OnSysQuit(           ->  compiling.SetQuitHandlerIndex(index)
//   (the last such statement of a script wins). Both refer to the main
//   script's operation list, so the compiler rejects them inside a function.
//   Construct them as TagClose(&compiling) / TagOnSysQuit(&compiling).
// - IsSysQuit(, Assert(, StartTimer(, StopTimer( and Eval( register through
//   the built-in factory table (engine/builtin_registry.h) and are built as
//   T(args, compilingInstance). StartTimer('s constructor creates the named
//   timer when its first argument is a function cell.
// The warnings for IsSysQuit( and Close( are the compiler's.
#pragma once

#include "engine/builtin_registry.h"
#include "engine/tag_oper.h"
#include "engine/tag_var.h"

namespace engine {

class TagTelBasic;

// OnDisconn() and Close(): takes a disconnection (channel state 2 -> 12) and
// answers the last dial failure code, resetting it.
class TagClose final : public TagOper {
  public:
    explicit TagClose(TagTelBasic* instance) : instance_(instance) {}
    int Run() override;

  private:
    TagTelBasic* instance_;
};

// OnSysQuit(): marks the instance as being in its quit handler.
class TagOnSysQuit final : public TagOper {
  public:
    explicit TagOnSysQuit(TagTelBasic* instance) : instance_(instance) {}
    int Run() override;

  private:
    TagTelBasic* instance_;
};

// IsSysQuit(var): the line's quit request (1 or 0) into var and as result.
class TagIsSysQuit final : public TagOper {
  public:
    TagIsSysQuit(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;

  private:
    TagVar* out_;
    TagTelBasic* instance_;
};

// Assert(condition).
class TagAssert final : public TagOper {
  public:
    TagAssert(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;

  private:
    TagVar* condition_;
    TagTelBasic* instance_;
};

// StartTimer(function, seconds).
class TagStartTimer final : public TagOper {
  public:
    // Creates the timer named after the first argument cell when that cell
    // holds a function and the table has no timer of that name yet.
    TagStartTimer(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;

  private:
    TagVar* function_;
    TagVar* seconds_;
    TagTelBasic* instance_;
};

// StopTimer(function), or StopTimer(0) for every timer.
class TagStopTimer final : public TagOper {
  public:
    TagStopTimer(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;

  private:
    TagVar* function_;
    TagTelBasic* instance_;
};

// Eval(text): compiles and evaluates an expression at run time (kind 'R'). A text
// longer than kMaxEvalText fails as one that does not compile.
class TagEval final : public TagOper {
  public:
    static constexpr size_t kMaxEvalText = 1024 * 1024;

    TagEval(BuiltinArgs args, TagTelBasic* instance);
    int Run() override;

  private:
    TagVar* text_;
    TagTelBasic* instance_;
};

}  // namespace engine
