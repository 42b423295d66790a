// User function calls with copy-in and copy-out, return( and Exit(, and the
// process quit hook Exit( goes through.
#include "engine/call_ops.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

#include "base/format_text.h"
#include "base/log.h"
#include "engine/call_halves.h"
#include "engine/map_registry.h"
#include "engine/tag_tel_basic.h"

namespace engine {
namespace {

// Runs script function calls and the return( and Exit( built-ins, and keeps the process-wide quit
// handler that Exit( reaches. TagCall::Run checks the callee, the argument count and the call
// depth. On a failure it logs the reason and stores the failure code in the caller's _retVal;
// otherwise Call brackets the function's run with Enter and Leave for copy-in and copy-out.
// TagReturn writes its value into the instance's _retVal, and TagExit hands its code to
// RequestProcessQuit, which reads the handler under a mutex.
std::mutex& QuitHandlerLock() {
    static std::mutex lock;
    return lock;
}

// A function-local static, like the lock, so it is built on first use; every read and write of it
// happens under QuitHandlerLock().
ProcessQuitHandler& QuitHandler() {
    static ProcessQuitHandler handler;
    return handler;
}

const BuiltinEntry kEntries[] = {
    {"return(", MakeBuiltin<TagReturn>},
    {"Exit(", MakeBuiltin<TagExit>},
};
const BuiltinRegistrar kRegistrar{kEntries};

}  // namespace

// Falls back to the shared null cell both when i is past the end and when the slot holds null, so
// the operations built from it hold a non-null cell; e.g. ArgOrNull({}, 0) gives NullCell().
TagVar* ArgOrNull(BuiltinArgs args, size_t i) {
    return i < args.size() && args[i] != nullptr ? args[i] : &TagMapObject::NullCell();
}

// ---- process quit hook

void SetProcessQuitHandler(ProcessQuitHandler handler) {
    std::lock_guard<std::mutex> hold(QuitHandlerLock());
    QuitHandler() = std::move(handler);
}

void RequestProcessQuit(TagTelBasic& line, int code) {
    // The handler is copied out under the lock and called after the lock is released, so a handler
    // that itself calls SetProcessQuitHandler does not deadlock on the lock.
    ProcessQuitHandler handler;
    {
        std::lock_guard<std::mutex> hold(QuitHandlerLock());
        handler = QuitHandler();
    }
    if (handler) {
        handler(line, code);
    } else {
        // An empty std::function tests false, so before any handler is installed, or after an
        // empty one replaced it, Exit( only leaves a trace in the run log.
        base::WriteRunLog("Exit()!");
    }
}

// ---- TagCall

TagCall::TagCall(TagVar* callee, TagTelBasic* caller, BuiltinArgs args)
    : callee(callee), caller(caller) {
    kind = 'R';
    sourceText = "call";
    for (TagVar* arg : args) {
        // Arguments beyond kMaxArgs are dropped; argCount then stays at 40, so a call that passes
        // 41 arguments to a 41-parameter function fails Run()'s count check with -2.
        if (argCount == kMaxArgs) break;
        this->args[static_cast<size_t>(argCount++)] = arg;
    }
}

// The failure messages of a call, kept out of TagCall::Run so that a deep
// recursion does not carry their buffer in every frame.
namespace {

// format(printf, 3, 4): argument 3 is the format, and the variadic arguments from 4 on are checked
// against it.
[[gnu::noinline]] int FailCall(TagVar& callerRet, int code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

int FailCall(TagVar& callerRet, int code, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = base::FormatTextV(format, args);
    va_end(args);
    base::WriteRunLog(text.c_str());
    // The failure code goes both into the caller's _retVal, where the script can read it, and back
    // as Run()'s result.
    callerRet.SetInt(code);
    return code;
}

}  // namespace

TagTelBasic* TagCall::ReadyFunction() const {
    // The same three checks as Run(), in the same order, without logging anything.
    if (callee->Type() != kTypeFunction || callee->Function() == nullptr) return nullptr;
    TagTelBasic* function = callee->Function()->Instance();
    if (function == nullptr || function->Variables().ParameterCount() != argCount) return nullptr;
    if (caller->MainInstance().callDepth_ >= TagTelBasic::kMaxCallDepth) return nullptr;
    return function;
}

int TagCall::Run() {
    TagVar& callerRet = caller->Variables().RetVal();
    auto* function = callee->Type() == kTypeFunction && callee->Function() != nullptr
                         ? callee->Function()->Instance()
                         : nullptr;
    if (function == nullptr) {
        return FailCall(callerRet, -1, "Var : '%s' is not function-type : [LINE=%d:%s]",
                        callee->Name(), sourceLine, sourceText.c_str());
    }
    VariableTable& table = function->Variables();
    if (table.ParameterCount() != argCount) {
        return FailCall(callerRet, -2,
                        "function calling err: '%s()' must '%d' paras, real paras only: %d. "
                        "[FILE=%s:LINE=%d:%s]",
                        function->FunctionName(), table.ParameterCount(), argCount,
                        caller->FileName().c_str(), sourceLine, sourceText.c_str());
    }
    TagTelBasic& main = caller->MainInstance();
    // The depth lives on the main instance, which Enter raises and Leave lowers, so all nested
    // calls of one script share one limit; this failure answers -1, like a non-function callee.
    if (main.callDepth_ >= TagTelBasic::kMaxCallDepth) {
        return FailCall(callerRet, -1,
                        "function calling err: '%s()' nested more than %d deep. "
                        "[FILE=%s:LINE=%d:%s]",
                        function->FunctionName(), TagTelBasic::kMaxCallDepth,
                        caller->FileName().c_str(), sourceLine, sourceText.c_str());
    }
    return Call(*function, main.LineInstance().Observer());
}

int TagCall::Call(TagTelBasic& function, RunObserver* observer) {
    Enter(function, observer);
    // Leave runs with argumentsWritten at its default of true, so every argument cell that is not
    // read-only gets its parameter's value back.
    function.RunFunction(*caller);
    return Leave(function, observer);
}

// ---- return( and Exit(

TagReturn::TagReturn(BuiltinArgs args, TagTelBasic* instance)
    : value_(ArgOrNull(args, 0)), instance_(instance) {}

int TagReturn::Run() {
    TagVar& retVal = instance_->Variables().RetVal();
    retVal.Assign(*value_);
    // Assign copies whatever type the value has; only its integer conversion becomes the
    // operation's result.
    return retVal.ToInt();
}

TagExit::TagExit(BuiltinArgs args, TagTelBasic* instance)
    : code_(ArgOrNull(args, 0)), instance_(instance) {}

int TagExit::Run() {
    // The code is read when Exit( runs, so a variable gives its current value; the handler gets
    // the line's instance, not the function in which Exit( appears.
    const int code = code_->ToInt();
    RequestProcessQuit(instance_->LineInstance(), code);
    return code;
}

}  // namespace engine
