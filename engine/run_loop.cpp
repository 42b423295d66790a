// The run loop of an interpreter instance: the main run, the function run,
// the result handling of every operation, the debugger pause, the timers and
// the diversions to the OnSysQuit() and OnDisconn() handlers.
//
// Per operation the loop touches no table and allocates nothing: it follows
// Next(), publishes a pointer to the operation and stores the result.
//
// The operations that make up most of a script's work (braces, assignments
// of one calculation, while and for heads, ifs, closing braces) are run
// without virtual calls: at its first run each operation gets a run form
// from its exact class and fields, and the loop dispatches on that byte.
// Every other operation, and any operation with pre-evaluations or a result
// target, takes the general path.
#include <atomic>
#include <cstdio>
#include <typeinfo>

#include "base/log.h"
#include "engine/calculate.h"
#include "engine/call_halves.h"
#include "engine/call_ops.h"
#include "engine/control_ops.h"
#include "engine/lowered_program.h"
#include "engine/map_registry.h"
#include "engine/sys_timers.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/thread_id.h"
#include "engine/line_channel.h"

namespace engine {
namespace {

std::atomic<ThreadRandomSeeder> randomSeeder{nullptr};
std::atomic<bool> loweredRunEnabled{true};

constexpr uint32_t kPauseStepMs = 100;

// The cell that receives a statement's value: target, or target[key].
TagVar& ResultCell(TagOper& op) {
    return op.resultKey != nullptr ? op.resultTarget->Element(*op.resultKey) : *op.resultTarget;
}

bool IsCallOperation(const TagOper& op) {
    return op.kind == 'R' && typeid(op) == typeid(TagCall);
}

// The observer that hears every operation of a run, or null.
RunObserver* OperationObserver(RunObserver* observer) {
    return observer != nullptr && observer->WantsOperations() ? observer : nullptr;
}

// Run forms of an operation (TagOper::runForm).
enum RunForm : uint8_t {
    kFormUnknown = 0,  // not run yet
    kFormGeneral,      // pre-evaluations, virtual Run() and Next(), result by kind
    kFormNothing,      // "{", else, case, default: result 0, the next operation
    kFormCalculate,    // one calculation as a statement: result 1
    kFormEnd,          // "}"
    kFormLoop,         // while and for
    kFormIf,           // if and else-if
};

// Only exact classes whose Run() result goes to `_retVal` as an integer
// (every kind but 'v', 'R' and 'r') and that have no pre-evaluations and no
// result target get a form of their own.
uint8_t RunFormOf(const TagOper& op) {
    if (!op.preEvaluations.empty() || op.resultTarget != nullptr) return kFormGeneral;
    if (op.kind == 'v' || op.kind == 'R' || op.kind == 'r') return kFormGeneral;
    const std::type_info& type = typeid(op);
    if (type == typeid(TagNull) || type == typeid(TagCase)) return kFormNothing;
    if (type == typeid(TagCalculate)) return kFormCalculate;
    if (type == typeid(TagEnd)) return kFormEnd;
    if (type == typeid(TagForWhile)) return kFormLoop;
    if (type == typeid(TagIf)) return kFormIf;
    return kFormGeneral;
}

}  // namespace

void SetThreadRandomSeeder(ThreadRandomSeeder seeder) {
    randomSeeder.store(seeder, std::memory_order_relaxed);
}

void SetLoweredRun(bool on) {
    loweredRunEnabled.store(on, std::memory_order_relaxed);
}

bool LoweredRunEnabled() {
    return loweredRunEnabled.load(std::memory_order_relaxed);
}

bool TagTelBasic::ReloadTakesEffect() {
    if (!flags_.reloadRequest.Get() || line_ == nullptr) return false;
    return channel_ == nullptr || channel_->State() != kCallConnected;
}

TagTelBasic::Pending TagTelBasic::PendingQuit() {
    TagTelBasic& main = MainInstance();
    if (main.flags_.quitRequest.Get()) return Pending::kQuit;
    TagTelBasic* outer = main.nestingParent_ ? &main.nestingParent_->MainInstance() : nullptr;
    if (outer != nullptr && outer->flags_.quitRequest.Get()) return Pending::kQuit;
    if (main.ReloadTakesEffect()) return Pending::kReload;
    if (outer != nullptr && outer->ReloadTakesEffect()) return Pending::kReload;
    return Pending::kNone;
}

bool TagTelBasic::QuitPending() {
    return PendingQuit() != Pending::kNone;
}

void TagTelBasic::RequestReload(bool on) {
    flags_.reloadRequest.Set(on);
    if (on && ReloadTakesEffect() && channel_ != nullptr) channel_->SetAbort(true);
    if (channel_ != nullptr) channel_->Wake().Notify();
}

void TagTelBasic::SetBreakpointAt(int index, bool on) {
    if (index < 0 || static_cast<size_t>(index) >= operations_.size()) return;
    SetBreakpoint(*operations_[static_cast<size_t>(index)], on);
}

void TagTelBasic::SetBreakpoint(TagOper& op, bool on) {
    // The bit first: the lowered loop then leaves before the operation is reached.
    if (on) WordFlag(MainInstance().flags_.word, kRunFlagBreakpoints).Set(true);
    op.SetBreakpoint(on);
}

void TagTelBasic::ClearBreakpointFlag() {
    WordFlag(MainInstance().flags_.word, kRunFlagBreakpoints).Set(false);
}

void TagTelBasic::ClearAllBreakpoints() {
    for (auto& op : operations_)
        op->SetBreakpoint(false);
    for (auto& function : functions_)
        function->ClearAllBreakpoints();
    if (!IsFunction()) WordFlag(flags_.word, kRunFlagBreakpoints).Set(false);
}

void TagTelBasic::WaitWhilePaused() {
    TagTelBasic& main = MainInstance();
    RunFlags& line = main.flags_;
    if (RunObserver* observer = LineInstance().observer_) observer->OnPaused(main);
    while (!line.stepGranted.Get() && line.paused.Get() && !flags_.closing.Get() &&
           !line.closing.Get()) {
        platform::SleepMs(kPauseStepMs);
    }
    line.stepGranted.Set(false);
}

void TagTelBasic::TickTimers() {
    TagTelBasic& main = MainInstance();
    if (main.timers_ && channel_ != nullptr) main.timers_->Tick(channel_->GetClock());
}

// What a run keeps at hand for every operation.
struct TagTelBasic::RunContext {
    TagVar& retVal;  // the running instance's `_retVal`
    RunFlags& line;  // the main instance's flags (pause, step)
    RunObserver* observer;
    TagOper* previous = nullptr;
    bool previousWasCall = false;

    // Whether the lowered loop may take over now: no flag of the line asks
    // for the general loop's checks, no observer wants operations, the line
    // has no timers, and the call is not released under an OnDisconn()
    // handler (the general loop diverts after every operation then).
    static bool MayRunLowered(TagTelBasic& in, const RunContext& run) {
        TagTelBasic& main = in.MainInstance();
        return !run.line.Any(kLeaveLowered) && run.observer == nullptr && !main.timers_ &&
               !(main.disconnIndex_ > 0 && in.channel_ != nullptr &&
                 in.channel_->State() == kCallReleased);
    }
    // Runs the lowered program from op (engine/run_loop_lowered.cpp) and
    // stores what the general loop would have left after the last lowered
    // operation: `_retVal`, the last result, the current operation. stop
    // tells why the lowered loop handed over.
    static TagOper* RunLowered(TagTelBasic& in, LoweredProgram& program, TagOper* op,
                               RunContext& run, LoweredStop& stop) {
        LoweredRun state;
        state.previous = run.previous;
        TagOper* next = program.Run(in, op, run.line.word, state);
        stop = state.stop;
        if (state.ran) {
            run.previous = state.previous;
            if (!state.retValHeld) run.retVal.SetInt(state.result);
            in.lastResult_ = state.result;
            in.current_ = state.previous;
        }
        return next;
    }
};

namespace {
// What Execute answers instead of the next operation: the operation was a
// `return(` (the run ends), or its next() must wait until the timers ran
// (an if chain evaluates its else-if conditions in next()).
TagOper endOfRun;
TagOper nextAfterTimers;
}  // namespace

[[gnu::always_inline]] inline TagOper* TagTelBasic::Execute(TagOper& op, RunContext& run) {
    currentIndex_.store(op.index, std::memory_order_relaxed);
    current_ = &op;
    if (run.observer != nullptr) {
        const bool isCall = IsCallOperation(op);
        run.observer->OnOperation(*this, op, isCall, run.previousWasCall);
        run.previousWasCall = isCall;
    }
    op.previous = run.previous;
    run.previous = &op;

    if (op.Breakpoint() != 0 || run.line.Any(RunFlags::kPaused)) {
        if (op.Breakpoint() != 0) run.line.paused.Set(true);
        if (run.line.paused.Get()) WaitWhilePaused();
    }

    int result;
    TagOper* next;
    switch (op.runForm) {
        case kFormNothing:
            result = 0;
            next = op.next;
            break;
        case kFormEnd:
            result = 0;
            next = static_cast<TagEnd&>(op).TagEnd::Next();
            break;
        case kFormCalculate:
            static_cast<TagCalculate&>(op).Compute();
            result = 1;
            next = op.next;
            break;
        case kFormLoop: {
            auto& loop = static_cast<TagForWhile&>(op);
            result = loop.TagForWhile::Run();
            next = loop.TagWhile::Next();
            break;
        }
        case kFormIf:
            result = static_cast<TagIf&>(op).TagIf::Run();
            next = &nextAfterTimers;
            break;
        default:
            if (op.runForm == kFormUnknown) op.runForm = RunFormOf(op);
            ExecuteGeneral(op, run.retVal);
            return op.kind == 'r' ? &endOfRun : &nextAfterTimers;
    }
    run.retVal.SetInt(result);
    lastResult_ = result;
    return next;
}

void TagTelBasic::ExecuteGeneral(TagOper& op, TagVar& retVal) {
    for (TagExpre* expre : op.preEvaluations)
        expre->Run();
    const int result = op.Run();

    switch (op.kind) {
        case 'v': {
            TagVar* value = op.ValueCell();
            if (op.resultTarget != nullptr) {
                TagVar& target = ResultCell(op);
                if (value != nullptr) target.Assign(*value);
                retVal.Assign(target);
            } else if (value != nullptr) {
                retVal.Assign(*value);
            }
            break;
        }
        case 'R':
        case 'r':
            if (op.resultTarget != nullptr) ResultCell(op).Assign(retVal);
            break;
        default:
            retVal.SetInt(result);
            if (op.resultTarget != nullptr) ResultCell(op).Assign(retVal);
            break;
    }
    lastResult_ = result;
}

// Main run: runs the script from its first operation until return(, the stop
// flag, a pending quit without a handler, or a missing channel.
int TagTelBasic::Run() {
    caller_ = nullptr;
    if (initRet_ != 0) return -1;

    if (ThreadRandomSeeder seeder = randomSeeder.load(std::memory_order_relaxed))
        seeder(platform::TickCount());
    if (observer_ != nullptr) observer_->OnStatus(*this, "运行");
    if (!IsNested()) {
        char text[1200];
        std::snprintf(text, sizeof text, "%d Run: tId:[0x%x], '%s'", lineNo_,
                      static_cast<unsigned>(platform::CurrentThreadId()), fileName_.c_str());
        base::WriteRunLog(text);
    }

    flags_.closing.Set(false);
    flags_.stop.Set(false);
    current_ = nullptr;
    if (operations_.empty()) {
        flags_.closing.Set(true);
        flags_.stop.Set(true);
    } else {
        current_ = operations_.front().get();
    }
    if (channel_ != nullptr) channel_->SetAbort(false);
    flags_.stopped.Set(false);
    flags_.quitRequest.Set(false);
    if (!IsNested() && channel_ != nullptr) channel_->SetState(kCallIdle);
    // By index: a hook may create another extension.
    for (size_t i = 0; i < extensionOrder_.size(); ++i) {
        extensions_[static_cast<size_t>(extensionOrder_[i])]->OnRunStart(*this);
    }

    RunContext run{variables_->RetVal(), flags_, OperationObserver(LineInstance().observer_)};
    int result = 0;
    // Between two operations only a flag, a nesting parent or an OnDisconn()
    // handler can change where the run goes on; the handlers and the nesting
    // are fixed for the run.
    const bool mayDivert = nestingParent_ != nullptr || disconnIndex_ > 0;
    constexpr uint32_t kDivertingFlags =
        RunFlags::kStop | RunFlags::kQuitRequest | RunFlags::kReloadRequest;
    // A nested script keeps to the general loop: its parent's flags can end it.
    LoweredProgram* lowered = !IsNested() && !operations_.empty() && LoweredRunEnabled()
                                  ? LoweredProgram::Of(*this)
                                  : nullptr;
    TagOper* op = current_;
    while (!flags_.stop.Get()) {
        if (op == nullptr) {
            if (flags_.quitRequest.Get()) break;
            op = operations_.front().get();
        }
        if (channel_ == nullptr) {
            base::WriteRunLog("pKvCall==NULL");
            break;
        }
        bool general = true;
        if (lowered != nullptr && lowered->HasLoweredForm(*op) &&
            RunContext::MayRunLowered(*this, run)) {
            LoweredStop stop;
            op = RunContext::RunLowered(*this, *lowered, op, run, stop);
            result = lastResult_;
            if (stop == LoweredStop::kReturned) break;
            // A set flag, or a call that changed the line, stops the lowered
            // loop between two operations: the diversions below come first,
            // as after any operation.
            general = op != nullptr && stop == LoweredStop::kOperation &&
                      !run.line.Any(kLeaveLowered);
        }
        if (general) {
            TagOper* next = Execute(*op, run);
            result = lastResult_;
            if (next == &endOfRun) break;
            if (timers_) TickTimers();
            op = next == &nextAfterTimers ? op->Next() : next;
        }
        if (!mayDivert && !flags_.Any(kDivertingFlags)) continue;

        current_ = op;
        const Pending pending = MayHavePendingQuit() ? PendingQuit() : Pending::kNone;
        if (quitIndex_ > 0 && pending != Pending::kNone && !inQuitHandler_) {
            if (pending == Pending::kReload) channel_->Log("IsReload..., quitindex=%d", quitIndex_);
            if (static_cast<size_t>(quitIndex_) < operations_.size())
                current_ = operations_[static_cast<size_t>(quitIndex_)].get();
        } else if (quitIndex_ <= 0 && pending != Pending::kNone) {
            base::WriteRunLog("sysQuitIndex<=0");
            break;
        } else if (disconnIndex_ > 0 && !inQuitHandler_ &&
                   channel_->State() == kCallReleased &&
                   static_cast<size_t>(disconnIndex_) < operations_.size()) {
            current_ = operations_[static_cast<size_t>(disconnIndex_)].get();
        }
        op = current_;
    }

    variables_->ReleaseMaps();
    if (IsNested() && channel_ != nullptr && channel_->State() == kCallDisconnHandled) {
        channel_->SetState(kCallReleased);
    }
    currentIndex_.store(-1, std::memory_order_relaxed);
    current_ = nullptr;
    flags_.stopped.Set(true);
    if (!IsNested() && observer_ != nullptr) observer_->OnStatus(*this, "已停止");
    // By index: a hook may create another extension.
    for (size_t i = 0; i < extensionOrder_.size(); ++i) {
        extensions_[static_cast<size_t>(extensionOrder_[i])]->OnRunEnd(*this);
    }
    return result;
}

// Function run: runs the function's operations to their end on behalf of
// caller; leaves early when the main script must divert.
int TagTelBasic::RunFunction(TagTelBasic& caller) {
    uint64_t acquisitions = 0;
    if (!BeginFunctionRun(caller, acquisitions)) return initRet_ != 0 ? -1 : 0;
    RunFunctionFrom(operations_.front().get(), nullptr);
    EndFunctionRun(acquisitions);
    return 0;
}

bool TagTelBasic::FunctionMustEnd() {
    if (channel_ == nullptr) return true;
    TagTelBasic& main = MainInstance();
    if (main.MayHavePendingQuit() && main.QuitPending() && !main.inQuitHandler_) return true;
    return main.disconnIndex_ > 0 && channel_->State() == kCallReleased;
}

void TagTelBasic::RunFunctionFrom(TagOper* op, TagOper* previous) {
    TagTelBasic& main = MainInstance();
    // A recursive call reuses this instance: the loop keeps its position in
    // locals, so that an inner run cannot move it.
    RunContext run{variables_->RetVal(), main.flags_, OperationObserver(LineInstance().observer_)};
    run.previous = previous;
    LoweredProgram* lowered =
        !main.IsNested() && LoweredRunEnabled() ? LoweredProgram::Of(*this) : nullptr;
    while (!flags_.closing.Get() && !main.flags_.closing.Get() && channel_ != nullptr &&
           op != nullptr) {
        if (lowered != nullptr && lowered->HasLoweredForm(*op) &&
            RunContext::MayRunLowered(*this, run)) {
            LoweredStop stop;
            op = RunContext::RunLowered(*this, *lowered, op, run, stop);
            if (op == nullptr || stop == LoweredStop::kReturned) break;
            if (stop != LoweredStop::kOperation || run.line.Any(kLeaveLowered)) {
                // The checks the general loop makes after an operation.
                if (FunctionMustEnd()) break;
                continue;
            }
        }
        TagOper* next = Execute(*op, run);
        if (next == &endOfRun) break;
        if (main.timers_) TickTimers();
        op = next == &nextAfterTimers ? op->Next() : next;
        if (FunctionMustEnd()) break;
    }
}

void TagTelBasic::ReleaseFunctionMaps() {
    // The function's maps go, except a map it returns: the call hands that
    // one to its caller.
    TagVar& retVal = variables_->RetVal();
    if (retVal.Type() == kTypeMap) {
        TagVar returned;
        returned.Assign(retVal);
        variables_->ReleaseMaps();
        retVal.Assign(returned);
        returned.SetInt(0);
    } else {
        variables_->ReleaseMaps();
    }
}

}  // namespace engine
