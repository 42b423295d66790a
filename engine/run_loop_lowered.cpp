// The lowered run loop: lowering an operation list into instructions
// (engine/lowered_program.h) and running them by direct threading.
//
// The general loop (engine/run_loop.cpp) hands over to RunLowered() whenever
// nothing asks for its per-operation work: no bit of the line's flag word that
// concerns a run (quit, reload, closing, stop, pause, breakpoints), no observer
// that wants operations, no timers, no nesting. RunLowered() then runs
// instructions until it meets an operation without a lowered form or a flag
// bit is set, and answers the operation the general loop takes next. Per
// instruction it pays one test of the flag word and one store of the current
// index for the monitor.
//
// What the general loop does per operation and the lowered one defers:
// `_retVal` and the last result. Every lowered instruction leaves a constant
// or computed integer that nothing between two general operations can read
// (an operation that reads or writes `_retVal` is never lowered), so the
// loop keeps it in a local and stores it once when it hands over: before a
// general operation, a pause, a diversion and the end of the run the cell
// holds what the general loop would have left there. The previous-operation
// link is kept the same way, and given to a loop head before it runs.
#include <array>
#include <atomic>
#include <typeinfo>

#include "engine/arg_oper.h"
#include "engine/builtin_registry.h"
#include "engine/calculate.h"
#include "engine/call_halves.h"
#include "engine/call_ops.h"
#include "engine/control_ops.h"
#include "engine/line_channel.h"
#include "engine/line_extension.h"
#include "engine/lowered_program.h"
#include "engine/tag_tel_basic.h"

namespace engine {

static_assert((kRunFlagBreakpoints & (RunFlags::kQuitRequest | RunFlags::kReloadRequest |
                                      RunFlags::kClosing | RunFlags::kStop |
                                      RunFlags::kPaused)) == 0,
              "the breakpoint bit is a bit of its own");

LoweredInstruction* LoweredProgram::At(const TagOper* op) {
    return op != nullptr ? &code[static_cast<size_t>(op->index)] : End();
}

namespace {

bool TouchesCell(const TagCalculate& c, const TagVar* cell) {
    return c.left == cell || c.right == cell || c.dest == cell || c.destKey == cell;
}

// A calculation the lowered loop may run: no embedded operation (a built-in
// inside an expression can do anything) and no use of `_retVal`.
bool PlainCalculation(const TagCalculate& c, const TagVar* retVal) {
    return c.op != kOpEmbedded && c.embedded == nullptr && !TouchesCell(c, retVal);
}

bool PlainExpression(const TagExpre* expre, const TagVar* retVal) {
    if (expre == nullptr) return true;
    for (const TagCalculate& c : expre->calculations) {
        if (!PlainCalculation(c, retVal)) return false;
    }
    return true;
}

bool AllTwoOperands(const TagExpre& expre) {
    for (const TagCalculate& c : expre.calculations) {
        if (!c.HasTwoOperands()) return false;
    }
    return true;
}

// The single calculation of a condition that computes straight into the
// condition cell, or null.
TagCalculate* OneCalculationInto(TagExpre* condition, TagVar* value) {
    if (condition == nullptr || value == nullptr || condition->calculations.size() != 1)
        return nullptr;
    TagCalculate& c = condition->calculations.front();
    if (c.dest != value || c.destKey != nullptr || c.left == nullptr || c.right == nullptr)
        return nullptr;
    return &c;
}

// The first of the two calculations of a condition `m[k] == v` (the element
// read into a temporary, then the temporary compared into the condition
// cell), or null.
TagCalculate* ElementTestInto(TagExpre* condition, TagVar* value) {
    if (condition == nullptr || value == nullptr || condition->calculations.size() != 2)
        return nullptr;
    TagCalculate& read = condition->calculations[0];
    TagCalculate& test = condition->calculations[1];
    if (read.op != kOpElement || read.destKey != nullptr || read.left == nullptr ||
        read.right == nullptr || read.dest == nullptr)
        return nullptr;
    if (test.op != kOpEqual || test.left != read.dest || test.right == nullptr ||
        test.dest != value || test.destKey != nullptr)
        return nullptr;
    return &read;
}

void LowerLoop(TagForWhile& loop, const TagVar* retVal, LoweredProgram& program,
               LoweredInstruction& ins) {
    if (!PlainExpression(loop.condition.get(), retVal)) return;
    if (loop.init && !PlainCalculation(*loop.init, retVal)) return;
    if (loop.step && !PlainCalculation(*loop.step, retVal)) return;
    ins.target = program.At(loop.bodyTarget);
    ins.next = program.At(loop.next);
    ins.code = kLowLoop;
    TagCalculate* c = OneCalculationInto(loop.condition.get(), loop.value);
    if (loop.init || loop.step || c == nullptr) return;
    // Without init and step, entering afresh changes nothing: the freshness
    // flag is all the head keeps.
    ins.calc = c;
    ins.dest = loop.value;
    ins.a = c->left;
    ins.b = c->right;
    ins.code = c->op == kOpLess ? kLowWhileLess : kLowWhileOne;
}

void LowerIf(TagIf& head, const TagVar* retVal, LoweredProgram& program, LoweredInstruction& ins) {
    if (head.headIf != nullptr) return;  // an else-if runs inside its head
    if (!PlainExpression(head.condition.get(), retVal)) return;
    for (TagIf* elseIf : head.elseIfs) {
        if (!PlainExpression(elseIf->condition.get(), retVal)) return;
    }
    ins.code = kLowIf;
    if (!head.elseIfs.empty() || head.condition == nullptr || head.value == nullptr) return;
    ins.dest = head.value;
    ins.target = program.At(head.thenTarget);
    ins.next = program.At(head.elseTarget != nullptr ? head.elseTarget : head.next);
    ins.calc = OneCalculationInto(head.condition.get(), head.value);
    ins.code = kLowIfOne;
    if (ins.calc != nullptr) return;
    ins.calc = ElementTestInto(head.condition.get(), head.value);
    ins.code = ins.calc != nullptr ? kLowIfElementIs : kLowIfList;
}

void LowerCalculation(TagCalculate& calc, const TagVar* retVal, LoweredProgram& program,
                      LoweredInstruction& ins) {
    if (!PlainCalculation(calc, retVal)) return;
    ins.calc = &calc;
    ins.next = program.At(calc.next);
    ins.code = kLowCalculate;
    if (calc.left == nullptr || calc.right == nullptr || calc.dest == nullptr) return;
    int32_t value;  // (whether op has an integer value at all)
    if (calc.op == kOpElement && calc.destKey == nullptr) {
        ins.code = kLowReadElement;
    } else if (calc.destKey != nullptr && TagCalculate::IntegerValue(calc.op, 0, 1, value)) {
        ins.code = kLowWriteElement;
    } else if (calc.op == kOpAdd && calc.destKey == nullptr) {
        ins.a = calc.left;
        ins.b = calc.right;
        ins.dest = calc.dest;
        ins.code = kLowAddIntegers;
    }
}

void LowerMulPlus(TagMulPlus& chain, const TagVar* retVal, LoweredProgram& program,
                  LoweredInstruction& ins) {
    if (chain.dest == retVal || chain.destKey == retVal) return;
    for (int i = 0; i < chain.count && i < TagMulPlus::kMaxOperands; ++i) {
        if (chain.operands[static_cast<size_t>(i)] == retVal) return;
    }
    ins.next = program.At(chain.next);
    ins.code = kLowRunInteger;
}

bool PlainPreEvaluations(const TagOper& op, const TagVar* retVal) {
    for (const TagExpre* expre : op.preEvaluations) {
        if (!PlainExpression(expre, retVal)) return false;
    }
    return true;
}

// A call whose result goes to `_retVal` alone or to a plain cell: b is the
// caller's `_retVal`, dest the target.
void LowerCall(TagCall& call, const TagVar* retVal, LoweredProgram& program,
               LoweredInstruction& ins) {
    if (call.resultKey != nullptr || !PlainPreEvaluations(call, retVal)) return;
    if (&call.caller->Variables().RetVal() != retVal) return;
    ins.b = &call.caller->Variables().RetVal();
    ins.dest = call.resultTarget;
    ins.next = program.At(call.next);
    ins.code = kLowCall;
}

// return(value) of the instance being lowered: a its value, dest its `_retVal`.
void LowerReturn(TagReturn& ret, const TagVar* retVal, LoweredInstruction& ins) {
    if (ret.resultTarget != nullptr || !PlainPreEvaluations(ret, retVal)) return;
    if (&ret.Instance()->Variables().RetVal() != retVal) return;
    ins.a = ret.Value();
    ins.dest = &ret.Instance()->Variables().RetVal();
    ins.code = kLowReturn;
}

// A quick built-in without a result target of its own (one of kind 'v' has
// `_retVal` as its target) and without `_retVal` among its arguments: b
// receives its value when it is of kind 'v' (a its value cell), as the
// general path gives `_retVal` that value.
void LowerQuickBuiltin(TagOper& op, TagVar* retVal, LoweredProgram& program,
                       LoweredInstruction& ins) {
    const TagVar* ownTarget = op.kind == 'v' ? retVal : nullptr;
    if (op.resultTarget != ownTarget || op.resultKey != nullptr || !IsQuickBuiltin(op)) return;
    auto* withArgs = dynamic_cast<ArgOper*>(&op);
    if (withArgs == nullptr || withArgs->HasArgument(retVal) || !PlainPreEvaluations(op, retVal))
        return;
    if (op.kind == 'v') {
        ins.a = op.ValueCell();
        if (ins.a == nullptr) return;
        ins.b = retVal;
    }
    ins.next = program.At(op.next);
    ins.code = kLowBuiltin;
}

// Fills ins for op; leaves kLowGeneral when op has no lowered form.
void LowerOperation(TagOper& op, TagVar* retVal, LoweredProgram& program, LoweredInstruction& ins) {
    // A call and `return(` hand over their values whole: no deferred result.
    const std::type_info& type = typeid(op);
    if (type == typeid(TagCall) && op.kind == 'R') {
        LowerCall(static_cast<TagCall&>(op), retVal, program, ins);
        return;
    }
    if (type == typeid(TagReturn) && op.kind == 'r') {
        LowerReturn(static_cast<TagReturn&>(op), retVal, ins);
        return;
    }
    if (op.kind != 'R' && op.kind != 'r') {
        LowerQuickBuiltin(op, retVal, program, ins);
        if (ins.code != kLowGeneral) return;
    }
    // The general path's result handling differs for these; pre-evaluations
    // and result targets are work of their own.
    if (!op.preEvaluations.empty() || op.resultTarget != nullptr) return;
    if (op.kind == 'v' || op.kind == 'R' || op.kind == 'r') return;
    if (type == typeid(TagNull) || type == typeid(TagCase)) {
        ins.next = program.At(op.next);
        ins.code = kLowNothing;
    } else if (type == typeid(TagEnd)) {
        ins.target = program.At(static_cast<TagEnd&>(op).TagEnd::Next());
        ins.code = kLowJump;
    } else if (type == typeid(TagContinue)) {
        ins.target = program.At(op.blockLink);
        ins.code = kLowJump;
    } else if (type == typeid(TagBreak)) {
        auto* loop = dynamic_cast<TagWhile*>(op.blockLink);
        if (loop == nullptr) return;
        ins.target = program.At(loop->next);
        ins.code = kLowBreak;
    } else if (type == typeid(TagCalculate)) {
        LowerCalculation(static_cast<TagCalculate&>(op), retVal, program, ins);
    } else if (type == typeid(TagExpre)) {
        if (!PlainExpression(&static_cast<TagExpre&>(op), retVal)) return;
        ins.next = program.At(op.next);
        ins.code = kLowExpression;
    } else if (type == typeid(TagMulPlus)) {
        LowerMulPlus(static_cast<TagMulPlus&>(op), retVal, program, ins);
    } else if (type == typeid(TagForWhile)) {
        LowerLoop(static_cast<TagForWhile&>(op), retVal, program, ins);
    } else if (type == typeid(TagIf)) {
        LowerIf(static_cast<TagIf&>(op), retVal, program, ins);
    }
}

}  // namespace

void LoweredProgram::Lower(TagTelBasic& instance) {
    auto& operations = instance.Operations();
    code.clear();
    threaded = false;
    lowered = 0;
    operationCount = operations.size();
    code.resize(operations.size() + 1);
    for (size_t i = 0; i < operations.size(); ++i) {
        TagOper& op = *operations[i];
        code[i].op = &op;
        code[i].index = op.index;
        // The instructions are found by index: a list whose indexes are not
        // its positions is left to the general loop.
        if (op.index != static_cast<int>(i)) return;
    }
    TagVar* retVal = &instance.Variables().RetVal();
    for (size_t i = 0; i < operations.size(); ++i) {
        LoweredInstruction& ins = code[i];
        LowerOperation(*operations[i], retVal, *this, ins);
        if (ins.code == kLowGeneral) continue;
        ++lowered;
        const std::vector<TagExpre*>& pre = operations[i]->preEvaluations;
        ins.pre = pre.size() == 1 ? pre.front() : nullptr;
        ins.preMany = pre.size() > 1;
        ins.preTwoOperands = ins.pre != nullptr && AllTwoOperands(*ins.pre);
    }
}

LoweredProgram* LoweredProgram::Of(TagTelBasic& instance) {
    LoweredProgram& program = ExtensionOf<LoweredProgram>(instance);
    if (program.code.empty() || program.operationCount != instance.Operations().size())
        program.Lower(instance);
    return program.lowered > 0 ? &program : nullptr;
}

bool LoweredProgram::HasLoweredForm(const TagOper& op) const {
    return code[static_cast<size_t>(op.index)].code != kLowGeneral;
}

namespace {

// The pre-evaluations of a call, a return( or a built-in, in order (only
// these instructions can have any).
[[gnu::always_inline]] inline void RunPreEvaluations(const LoweredInstruction& ins) {
    if (ins.pre != nullptr) {
        if (ins.preTwoOperands) {
            for (TagCalculate& calculation : ins.pre->calculations)
                calculation.ComputeTwoOperands();
        } else {
            ins.pre->TagExpre::Run();
        }
    } else if (ins.preMany) {
        for (TagExpre* expre : ins.op->preEvaluations)
            expre->TagExpre::Run();
    }
}

// A calculation by the full rules where an instruction's guarded form did
// not apply (other types, a map not in the site's cache): out of line, so
// that the handlers stay short.
[[gnu::noinline]] void ComputeOutOfLine(TagCalculate& calculation) {
    calculation.Compute();
}

// A call the lowered loop is inside of: it runs the function's instructions
// itself, and goes back to the caller's when the function ends.
struct LoweredFrame {
    LoweredInstruction* call;  // the call instruction in the caller's program
    LoweredProgram* program;   // the caller's program
    TagTelBasic* caller;       // the instance that made the call
    TagTelBasic* function;     // the called function's instance
    uint64_t acquisitions;     // the map registry's count when the function started
};

// The calls in progress of a line's lowered loops, on the line's main
// instance. A lowered loop that the general loop starts inside a called
// function pushes above the frames of the loop that called it and pops its
// own before it returns. Every frame is a call depth of the line, so the
// depth limit bounds them.
class LoweredFrames final : public InstanceExtension {
  public:
    static constexpr size_t kCapacity = TagTelBasic::kMaxCallDepth;
    std::array<LoweredFrame, kCapacity> slots;
    size_t size = 0;
};

// Whether the calculations of ret (a function's `return(`) write only cells
// of their own: no parameter of function, no argument cell of call, no element.
bool KeepsArguments(const TagOper& ret, const TagCall& call, TagTelBasic& function) {
    VariableTable& table = function.Variables();
    for (const TagExpre* expre : ret.preEvaluations) {
        for (const TagCalculate& c : expre->calculations) {
            if (c.destKey != nullptr || c.dest == nullptr) return false;
            for (int i = 0; i < table.ParameterCount(); ++i) {
                if (c.dest == &table.Parameter(i)) return false;
            }
            for (int i = 0; i < call.argCount; ++i) {
                if (c.dest == call.args[static_cast<size_t>(i)]) return false;
            }
        }
    }
    return true;
}

}  // namespace

// A block's "{" that the loop may step over (its result is 0, the same as
// that of every instruction that enters a block), with its successor right
// after it.
bool LoweredProgram::IsPlainOpen(const LoweredInstruction* ins) {
    return ins->code == kLowNothing && ins->op != nullptr && ins->op->kind == '{' &&
           ins->next == ins + 1;
}

// The conditions whose target is their block (result 0).
bool LoweredProgram::EntersBlock(const LoweredInstruction& ins) {
    return ins.code == kLowWhileLess || ins.code == kLowWhileOne || ins.code == kLowIfOne ||
           ins.code == kLowIfList || ins.code == kLowIfElementIs;
}

void LoweredProgram::Thread(const void* const* handlers) {
    for (LoweredInstruction& ins : code) {
        ins.handler = handlers[ins.code];
        ins.nextFar = ins.next != &ins + 1;
        if (ins.target != &ins + 1) {
            ins.targetAt = LoweredInstruction::kTargetFar;
        } else if (EntersBlock(ins) && IsPlainOpen(&ins + 1)) {
            ins.targetAt = LoweredInstruction::kTargetPastOpen;
        } else {
            ins.targetAt = LoweredInstruction::kTargetNext;
        }
    }
    threaded = true;
}

// What the call paths answer: where the loop goes on.
enum class LoweredProgram::Go : uint8_t {
    kDispatch,  // at.ins, after the flag test
    kGeneral,   // leave before at.ins (no lowered form now)
    kLeave,     // leave before at.ins with at.stop set
};

// What a call path answers: how the loop goes on and at which instruction
// (the same as at.ins, handed back in a register so that the loop need not
// read it back from memory before it can go on).
struct LoweredProgram::Step {
    Go go;
    LoweredInstruction* ins;
};

struct LoweredProgram::Cursor {
    LoweredInstruction* ins;
    LoweredInstruction* prev;
    int result;
    // The instance whose instructions run, its program and its published
    // index: a call switches them to the called function, its end back.
    TagTelBasic* in;
    LoweredProgram* program;
    std::atomic<int>* currentIndex;
    // The instruction whose whole value is in `_retVal` already (a call or a
    // return(): its result is not stored again).
    const LoweredInstruction* held = nullptr;
    // The operation that ran before the first instruction of this instance's run.
    TagOper* entryPrevious;
    // The line's frames, looked up at the first call; those below base are
    // an outer loop's.
    LoweredFrames* frames = nullptr;
    size_t base = 0;
    const void* const* handlers;
    const std::atomic<uint32_t>* word;
    LoweredStop stop = LoweredStop::kOperation;

    bool InFunction() const { return frames != nullptr && frames->size > base; }
};

[[gnu::always_inline]] inline LoweredProgram::Step LoweredProgram::EnterCall(
    Cursor& at, LoweredInstruction* ins) {
    auto* site = static_cast<TagCall*>(ins->op);
    // The callee checked at an earlier run of this call (a function, the
    // argument count) needs only the depth checked again.
    ScriptFunction* callee =
        site->callee->Type() == kTypeFunction ? site->callee->Function() : nullptr;
    TagTelBasic* function = ins->functionInstance;
    if (callee == nullptr || callee != ins->function ||
        (ins->functionProgram != nullptr &&
         ins->functionProgram->operationCount != function->operations_.size())) [[unlikely]] {
        function = site->ReadyFunction();
        if (function == nullptr)
            return {Go::kGeneral, ins};  // the general path reports the failure
        ins->function = callee;
        ins->functionInstance = function;
        ins->functionProgram = Of(*function);
        ins->functionOpen = ins->functionProgram != nullptr &&
                            IsPlainOpen(&ins->functionProgram->code.front());
        const LoweredInstruction* first =
            ins->functionOpen ? &ins->functionProgram->code[1] : nullptr;
        ins->functionReturnsAtOnce =
            first != nullptr && first->code == kLowReturn && first->a != first->dest;
        ins->functionKeepsArguments =
            ins->functionReturnsAtOnce && KeepsArguments(*first->op, *site, *function);
    } else if (at.in->MainInstance().callDepth_ >= TagTelBasic::kMaxCallDepth) [[unlikely]] {
        return {Go::kGeneral, ins};
    }
    LoweredProgram* body = ins->functionProgram;
    // (With a flag set, the frame's path hands the function's first
    // statement to the general loop, as a breakpoint on it needs.)
    const bool atOnce = ins->functionReturnsAtOnce &&
                        (at.word->load(std::memory_order_relaxed) & kLeaveLowered) == 0;
    if (body != nullptr && !atOnce) {
        if (at.frames == nullptr) {
            at.frames = &ExtensionOf<LoweredFrames>(at.in->MainInstance());
            at.base = at.frames->size;
        }
        // (Never full while the depth limit holds; the general path would
        // report the depth.)
        if (at.frames->size == LoweredFrames::kCapacity) return {Go::kGeneral, ins};
    }
    if (atOnce) {
        // The caller's `_retVal` is not stored first: neither the
        // pre-evaluations nor the function's one value can read it, and the
        // call's end replaces it.
        RunPreEvaluations(*ins);
        return CallReturnsAtOnce(at, ins, *function);
    }
    // `_retVal` as the general loop would have left it: the function or a
    // pre-evaluation may read it.
    if (at.prev != nullptr && at.held != at.prev) ins->b->SetInt(at.result);
    RunPreEvaluations(*ins);
    if (body == nullptr) {
        // Nothing of the function is lowered: the call makes its own run.
        at.result = site->Call(*function, nullptr);
        return AfterCall(at, ins);
    }
    site->Enter(*function, nullptr);
    uint64_t acquisitions = 0;
    if (!function->BeginFunctionRun(*site->caller, acquisitions)) {
        at.result = site->Leave(*function, nullptr);
        return AfterCall(at, ins);
    }
    at.frames->slots[at.frames->size++] =
        LoweredFrame{ins, at.program, at.in, function, acquisitions};
    at.in = function;
    at.program = body;
    at.currentIndex = &function->currentIndex_;
    if (!body->threaded) body->Thread(at.handlers);
    // The function's "{" counts as run, as a condition's block does.
    LoweredInstruction* first = body->code.data();
    at.prev = ins->functionOpen ? first : nullptr;
    at.held = nullptr;
    at.result = 0;
    at.entryPrevious = nullptr;
    at.ins = first + (ins->functionOpen ? 1 : 0);
    return {Go::kDispatch, at.ins};
}

// A call of a function that returns at once: the same steps as a frame's
// entry, the function's `return(` and its end, in place. The function's
// published index is its `return(`'s while the value is computed.
[[gnu::always_inline]] inline LoweredProgram::Step LoweredProgram::CallReturnsAtOnce(
    Cursor& at, LoweredInstruction* ins, TagTelBasic& function) {
    auto* site = static_cast<TagCall*>(ins->op);
    site->Enter(function, nullptr);
    uint64_t acquisitions = 0;
    if (function.BeginFunctionRun(*site->caller, acquisitions)) {
        const LoweredInstruction& ret = ins->functionProgram->code[1];
        function.currentIndex_.store(ret.index, std::memory_order_relaxed);
        RunPreEvaluations(ret);
        TagVar& retVal = *ret.dest;
        CopyCallValue(retVal, *ret.a);
        function.lastResult_ = retVal.ToInt();
        function.EndFunctionRun(acquisitions);
    }
    at.result = ins->functionKeepsArguments ? site->Leave(function, nullptr, false)
                                            : site->Leave(function, nullptr);
    return AfterCall(at, ins);
}

[[gnu::always_inline]] inline LoweredProgram::Step LoweredProgram::Return(
    Cursor& at, LoweredInstruction* ins) {
    TagVar& retVal = *ins->dest;
    // The deferred `_retVal` matters only to `return(_retVal)`: the
    // pre-evaluations do not touch it (they are plain) and the value
    // replaces it.
    if (ins->a == &retVal && at.prev != nullptr && at.held != at.prev) retVal.SetInt(at.result);
    RunPreEvaluations(*ins);
    CopyCallValue(retVal, *ins->a);
    at.result = retVal.ToInt();
    at.held = ins;
    at.prev = ins;
    if (at.InFunction()) return FunctionEnded(at);
    at.ins = at.program->End();
    at.stop = LoweredStop::kReturned;
    return {Go::kLeave, at.ins};
}

// The function of the top frame has ended (its `return(`, its last
// operation, or the general loop ran the rest of it): back to the call, as
// TagCall::Call ends.
[[gnu::always_inline]] inline LoweredProgram::Step LoweredProgram::FunctionEnded(Cursor& at) {
    // (Its current operation is cleared as its run ends.)
    if (at.prev != nullptr) at.in->lastResult_ = at.result;
    // Read in place, field by field: the slot was written moments ago, and
    // a copy of it whole would read across those pending stores. (It stays
    // as it is until the next call pushes; nothing below runs a script.)
    const LoweredFrame& frame = at.frames->slots[--at.frames->size];
    frame.function->EndFunctionRun(frame.acquisitions);
    at.in = frame.caller;
    at.program = frame.program;
    at.currentIndex = &frame.caller->currentIndex_;
    at.ins = frame.call;
    at.result = static_cast<TagCall*>(frame.call->op)->Leave(*frame.function, nullptr);
    return AfterCall(at, frame.call);
}

// After the call ins (at.ins): its value into the result cell; then the general
// loop must look at the line before the next operation when a timer started
// or the call was released under an OnDisconn() handler.
[[gnu::always_inline]] inline LoweredProgram::Step LoweredProgram::AfterCall(
    Cursor& at, LoweredInstruction* ins) {
    if (ins->dest != nullptr) CopyCallValue(*ins->dest, *ins->b);
    at.held = ins;
    at.prev = ins;
    at.ins = ins->next;
    TagTelBasic& main = at.in->MainInstance();
    if (main.timers_ != nullptr || (main.disconnIndex_ > 0 && at.in->channel_ != nullptr &&
                                    at.in->channel_->State() == kCallReleased)) [[unlikely]] {
        at.stop = LoweredStop::kRecheck;
        return at.InFunction() ? FinishFunction(at) : Step{Go::kLeave, at.ins};
    }
    return {Go::kDispatch, at.ins};
}

// Inside a called function that cannot go on in the lowered loop: its
// `_retVal` and last result as the general loop leaves them, then the general
// loop runs the rest of the function (unless a check it makes after each
// operation ends the function now, or its list has ended).
[[gnu::noinline]] LoweredProgram::Step LoweredProgram::FinishFunction(Cursor& at) {
    TagTelBasic& in = *at.in;
    if (at.prev != nullptr && at.held != at.prev) in.variables_->RetVal().SetInt(at.result);
    const bool checks = at.stop != LoweredStop::kOperation;
    at.stop = LoweredStop::kOperation;
    if (at.ins->op != nullptr && !(checks && in.FunctionMustEnd())) {
        if (at.prev != nullptr) {
            in.lastResult_ = at.result;
            in.current_ = at.prev->op;
        }
        in.RunFunctionFrom(at.ins->op, at.prev != nullptr ? at.prev->op : at.entryPrevious);
        at.prev = nullptr;  // what the general loop left stays
    }
    return FunctionEnded(at);
}

TagOper* LoweredProgram::Run(TagTelBasic& instance, TagOper* start,
                             const std::atomic<uint32_t>& word, LoweredRun& run) {
    static const void* const kHandlers[kLowCodeCount] = {
        &&general,      &&nothing,    &&jump,       &&breakLoop,   &&calculate,
        &&addIntegers,  &&expression, &&runInteger, &&loop,        &&whileLess,
        &&whileOne,     &&ifChain,    &&ifOne,      &&ifList,      &&ifElementIs,
        &&readElement,  &&writeElement, &&builtin,  &&call,        &&returnValue,
    };
    if (!threaded) Thread(kHandlers);
    Cursor at{};
    at.in = &instance;
    at.program = this;
    at.currentIndex = &instance.currentIndex_;
    at.entryPrevious = run.previous;
    at.handlers = kHandlers;
    at.word = &word;
    // The loop's own state, in registers; the call paths take it through `at`.
    LoweredInstruction* ins = At(start);
    LoweredInstruction* prev = nullptr;
    std::atomic<int>* currentIndex = at.currentIndex;
    int result = 0;
    bool entered;
    Step step;

// Leaves for the general path when a flag is set; publishes the index.
#define WR_DISPATCH(target)                                                               \
    do {                                                                                  \
        prev = ins;                                                                       \
        ins = (target);                                                                   \
        if ((word.load(std::memory_order_relaxed) & kLeaveLowered) != 0) goto leaveFlags; \
        currentIndex->store(ins->index, std::memory_order_relaxed);                       \
        goto *ins->handler;                                                              \
    } while (0)
// A step forward to a following instruction publishes the index and leaves
// the flag test to the next transfer elsewhere: every path that comes back
// to an instruction passes a far transfer (a jump back, a loop head's exit,
// a call, a return), and a run of forward steps ends at the list's end.
#define WR_STEP(target)                                             \
    do {                                                            \
        prev = ins;                                                 \
        ins = (target);                                             \
        currentIndex->store(ins->index, std::memory_order_relaxed); \
        goto *ins->handler;                                        \
    } while (0)
// To the straight successor or the branch target, by address when it is the
// following instruction.
#define WR_NEXT()                                 \
    do {                                          \
        if (ins->nextFar) WR_DISPATCH(ins->next); \
        WR_STEP(ins + 1);                         \
    } while (0)
// To the branch target, by address when it is the following instruction.
#define WR_JUMP()                                                               \
    do {                                                                        \
        if (ins->targetAt == LoweredInstruction::kTargetNext) WR_STEP(ins + 1); \
        WR_DISPATCH(ins->target);                                               \
    } while (0)
// A condition into its block (its result 0 set). A block's "{" stepped over
// counts as run: it is the previous instruction, with the same result 0.
#define WR_ENTER()                                                                    \
    do {                                                                              \
        if (ins->targetAt == LoweredInstruction::kTargetPastOpen) [[likely]] {        \
            ++ins;                                                                    \
            WR_STEP(ins + 1);                                                         \
        }                                                                             \
        WR_JUMP();                                                                    \
    } while (0)
// Hands the loop's state to a call path and back.
#define WR_SAVE() (at.ins = ins, at.prev = prev, at.result = result)
#define WR_LOAD() \
    (ins = step.ins, prev = at.prev, result = at.result, currentIndex = at.currentIndex)

    currentIndex->store(ins->index, std::memory_order_relaxed);
    goto *ins->handler;

nothing:
    result = 0;
    WR_NEXT();
jump:
    result = 0;
    WR_JUMP();
breakLoop:
    // Lowered only when the break's block link is a loop.
    static_cast<TagWhile*>(ins->op->blockLink)->fresh = 1;
    result = 0;
    WR_DISPATCH(ins->target);
calculate:
    ins->calc->Compute();
    result = 1;
    WR_NEXT();
addIntegers: {
    TagVar* a = ins->a;
    TagVar* b = ins->b;
    TagVar* dest = ins->dest;
    if (a->Type() == kTypeInt && b->Type() == kTypeInt && dest->Type() == kTypeInt) [[likely]] {
        dest->SetInt(static_cast<int32_t>(static_cast<uint32_t>(a->IntField()) +
                                          static_cast<uint32_t>(b->IntField())));
    } else {
        ComputeOutOfLine(*ins->calc);
    }
    result = 1;
    WR_NEXT();
}
expression:
    result = static_cast<TagExpre*>(ins->op)->TagExpre::Run();
    WR_NEXT();
runInteger:
    result = ins->op->Run();
    WR_NEXT();
loop: {
    auto* head = static_cast<TagForWhile*>(ins->op);
    head->previous = prev != nullptr ? prev->op : at.entryPrevious;
    result = head->TagForWhile::Run();
    WR_DISPATCH(at.program->At(head->TagWhile::Next()));
}
whileLess: {
    TagVar* a = ins->a;
    TagVar* b = ins->b;
    if (a->Type() == kTypeInt && b->Type() == kTypeInt) [[likely]] {
        entered = a->IntField() < b->IntField();
        ins->dest->SetInt(entered ? 1 : 0);
    } else {
        ComputeOutOfLine(*ins->calc);
        entered = ins->dest->ToInt() != 0;
    }
    static_cast<TagWhile*>(ins->op)->fresh = entered ? 0 : 1;
    result = 0;
    if (entered) [[likely]]
        WR_ENTER();
    WR_NEXT();
}
whileOne:
    ins->calc->ComputeTwoOperands();
    entered = ins->dest->ToInt() != 0;
    static_cast<TagWhile*>(ins->op)->fresh = entered ? 0 : 1;
    result = 0;
    if (entered) WR_ENTER();
    WR_NEXT();
ifChain: {
    auto* head = static_cast<TagIf*>(ins->op);
    result = head->TagIf::Run();
    WR_DISPATCH(at.program->At(head->TagIf::Next()));
}
ifOne:
    ins->calc->ComputeTwoOperands();
    result = 0;
    if (ins->dest->ToInt() != 0) WR_ENTER();
    WR_NEXT();
ifList:
    static_cast<TagIf*>(ins->op)->condition->TagExpre::Run();
    result = 0;
    if (ins->dest->ToInt() != 0) WR_ENTER();
    WR_NEXT();
ifElementIs: {
    TagCalculate* read = ins->calc;
    if (!read->ReadCachedElement()) read->ReadElement();
    TagCalculate* test = read + 1;
    if (!test->EqualTexts()) ComputeOutOfLine(*test);
    result = 0;
    if (ins->dest->ToInt() != 0) WR_ENTER();
    WR_NEXT();
}
readElement:
    if (!ins->calc->ReadCachedElement()) ins->calc->ReadElement();
    result = 1;
    WR_NEXT();
writeElement:
    if (!ins->calc->WriteCachedIntegers()) ComputeOutOfLine(*ins->calc);
    result = 1;
    WR_NEXT();
builtin:
    RunPreEvaluations(*ins);
    result = ins->op->Run();
    if (ins->b != nullptr) {
        // Kind 'v': its value is `_retVal`, as the general path leaves it.
        ins->b->Assign(*ins->a);
        at.held = ins;
    }
    WR_NEXT();
call:
    WR_SAVE();
    step = EnterCall(at, ins);
    goto resume;
returnValue:
    WR_SAVE();
    step = Return(at, ins);
    goto resume;

// Back from a call path.
resume:
    WR_LOAD();
    if (step.go == Go::kGeneral) [[unlikely]]
        goto general;
    if (step.go == Go::kLeave) [[unlikely]]
        goto leave;
    if ((word.load(std::memory_order_relaxed) & kLeaveLowered) != 0) goto leaveFlags;
    currentIndex->store(ins->index, std::memory_order_relaxed);
    goto *ins->handler;

leaveFlags:
    at.stop = LoweredStop::kFlags;
general:
leave:
    if (at.InFunction()) {
        WR_SAVE();
        step = FinishFunction(at);
        goto resume;
    }
#undef WR_DISPATCH
#undef WR_STEP
#undef WR_NEXT
#undef WR_JUMP
#undef WR_ENTER
#undef WR_SAVE
#undef WR_LOAD
    run.stop = at.stop;
    if (prev != nullptr) {
        run.ran = true;
        run.previous = prev->op;
        run.result = result;
        run.retValHeld = at.held == prev;
    } else {
        run.ran = false;
    }
    return ins->op;
}

}  // namespace engine
