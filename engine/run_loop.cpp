// The run loop of an interpreter instance: the main run, the function run,
// the result handling of every operation, the debugger pause, the timers and
// the diversions to the OnSysQuit() and OnDisconn() handlers.
//
// Per operation the loop touches no table and allocates nothing: it follows
// Next(), publishes a pointer to the operation and stores the result.
#include <atomic>
#include <cstdio>

#include "app/write_log.h"
#include "engine/calculate.h"
#include "engine/call_ops.h"
#include "engine/sys_timers.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"
#include "platform/thread_id.h"
#include "telephony/kv_call.h"

namespace engine {
namespace {

std::atomic<ThreadRandomSeeder> randomSeeder{nullptr};

constexpr uint32_t kPauseStepMs = 100;

// The cell that receives a statement's value: target, or target[key].
TagVar& ResultCell(TagOper& op) {
    return op.resultKey != nullptr ? op.resultTarget->Element(*op.resultKey) : *op.resultTarget;
}

bool IsCallOperation(const TagOper& op) {
    return op.kind == 'R' && dynamic_cast<const TagCall*>(&op) != nullptr;
}

}  // namespace

void SetThreadRandomSeeder(ThreadRandomSeeder seeder) {
    randomSeeder.store(seeder, std::memory_order_relaxed);
}

bool TagTelBasic::ReloadTakesEffect() {
    if (!flags_.reloadRequest.Get() || line_ == nullptr) return false;
    return channel_ == nullptr || channel_->State() != telephony::kCallConnected;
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
    operations_[static_cast<size_t>(index)]->SetBreakpoint(on);
}

void TagTelBasic::ClearAllBreakpoints() {
    for (auto& op : operations_)
        op->SetBreakpoint(false);
    for (auto& function : functions_)
        function->ClearAllBreakpoints();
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

int TagTelBasic::Execute(TagOper& op, TagOper* previous, bool& previousWasCall) {
    currentIndex_.store(op.index, std::memory_order_relaxed);
    current_ = &op;
    if (RunObserver* observer = LineInstance().observer_) {
        const bool isCall = IsCallOperation(op);
        observer->OnOperation(*this, op, isCall, previousWasCall);
        previousWasCall = isCall;
    }
    op.previous = previous;

    RunFlags& line = MainInstance().flags_;
    if (op.Breakpoint() != 0) line.paused.Set(true);
    if (line.paused.Get()) WaitWhilePaused();

    for (TagExpre* expre : op.preEvaluations)
        expre->Run();
    const int result = op.Run();

    TagVar& retVal = variables_->RetVal();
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
    return result;
}

// Main run: runs the script from its first operation until return(, the stop
// flag, a pending quit without a handler, or a missing channel.
int TagTelBasic::Run() {
    caller_ = nullptr;
    if (initRet_ != 0) return -1;

    if (ThreadRandomSeeder seeder = randomSeeder.load(std::memory_order_relaxed))
        seeder(platform::TickCount());
    RunObserver* observer = observer_;
    if (observer != nullptr) observer->OnStatus(*this, "运行");
    if (!IsNested()) {
        char text[1200];
        std::snprintf(text, sizeof text, "%d Run: tId:[0x%x], '%s'", lineNo_,
                      static_cast<unsigned>(platform::CurrentThreadId()), fileName_.c_str());
        app::WriteRunLog(text);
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
    if (!IsNested() && channel_ != nullptr) channel_->SetState(telephony::kCallIdle);
    for (auto& extension : extensions_) {
        if (extension) extension->OnRunStart(*this);
    }

    TagOper* previous = nullptr;
    bool previousWasCall = false;
    int result = 0;
    while (!flags_.stop.Get()) {
        if (current_ == nullptr) {
            if (flags_.quitRequest.Get()) break;
            current_ = operations_.front().get();
        }
        if (channel_ == nullptr) {
            app::WriteRunLog("pKvCall==NULL");
            break;
        }
        TagOper& op = *current_;
        result = Execute(op, previous, previousWasCall);
        previous = &op;
        if (op.kind == 'r') break;
        TickTimers();
        current_ = op.Next();

        const Pending pending = PendingQuit();
        if (quitIndex_ > 0 && pending != Pending::kNone && !inQuitHandler_) {
            if (pending == Pending::kReload) channel_->Log("IsReload..., quitindex=%d", quitIndex_);
            if (static_cast<size_t>(quitIndex_) < operations_.size())
                current_ = operations_[static_cast<size_t>(quitIndex_)].get();
        } else if (quitIndex_ <= 0 && pending != Pending::kNone) {
            app::WriteRunLog("sysQuitIndex<=0");
            break;
        } else if (disconnIndex_ > 0 && !inQuitHandler_ &&
                   channel_->State() == telephony::kCallReleased &&
                   static_cast<size_t>(disconnIndex_) < operations_.size()) {
            current_ = operations_[static_cast<size_t>(disconnIndex_)].get();
        }
    }

    variables_->ReleaseMaps();
    if (IsNested() && channel_ != nullptr && channel_->State() == telephony::kCallDisconnHandled) {
        channel_->SetState(telephony::kCallReleased);
    }
    currentIndex_.store(-1, std::memory_order_relaxed);
    current_ = nullptr;
    flags_.stopped.Set(true);
    if (!IsNested() && observer != nullptr) observer->OnStatus(*this, "已停止");
    for (auto& extension : extensions_) {
        if (extension) extension->OnRunEnd(*this);
    }
    return result;
}

// Function run: runs the function's operations to their end on behalf of
// caller; leaves early when the main script must divert.
int TagTelBasic::RunFunction(TagTelBasic& caller) {
    caller_ = &caller;
    if (initRet_ != 0) return -1;
    if (operations_.empty()) return 0;

    TagTelBasic& main = MainInstance();
    lineNo_ = main.lineNo_;
    channel_ = main.channel_;
    flags_.stopped.Set(false);
    flags_.quitRequest.Set(false);

    // A recursive call reuses this instance: the loop keeps its position in
    // locals, so that an inner run cannot move it.
    TagOper* op = operations_.front().get();
    TagOper* previous = nullptr;
    bool previousWasCall = false;
    while (!flags_.closing.Get() && !main.flags_.closing.Get() && channel_ != nullptr &&
           op != nullptr) {
        Execute(*op, previous, previousWasCall);
        previous = op;
        if (op->kind == 'r') break;
        TickTimers();
        op = op->Next();
        if (channel_ == nullptr) break;
        if (main.QuitPending() && !main.inQuitHandler_) break;
        if (main.disconnIndex_ > 0 && channel_->State() == telephony::kCallReleased) break;
    }

    // The function's maps go, except a map it returns: the call hands that
    // one to its caller.
    TagVar& retVal = variables_->RetVal();
    TagVar returned;
    if (retVal.Type() == kTypeMap) returned.Assign(retVal);
    variables_->ReleaseMaps();
    if (returned.Type() == kTypeMap) {
        retVal.Assign(returned);
        returned.SetInt(0);
    }
    currentIndex_.store(-1, std::memory_order_relaxed);
    current_ = nullptr;
    flags_.stopped.Set(true);
    return 0;
}

}  // namespace engine
