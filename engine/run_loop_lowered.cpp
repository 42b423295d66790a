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
#include <atomic>
#include <typeinfo>

#include "engine/calculate.h"
#include "engine/control_ops.h"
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
    TagCalculate* c = OneCalculationInto(head.condition.get(), head.value);
    if (!head.elseIfs.empty() || c == nullptr) return;
    ins.calc = c;
    ins.dest = head.value;
    ins.target = program.At(head.thenTarget);
    ins.next = program.At(head.elseTarget != nullptr ? head.elseTarget : head.next);
    ins.code = kLowIfOne;
}

void LowerCalculation(TagCalculate& calc, const TagVar* retVal, LoweredProgram& program,
                      LoweredInstruction& ins) {
    if (!PlainCalculation(calc, retVal)) return;
    ins.calc = &calc;
    ins.next = program.At(calc.next);
    ins.code = kLowCalculate;
    if (calc.op == kOpAdd && calc.destKey == nullptr && calc.left != nullptr &&
        calc.right != nullptr && calc.dest != nullptr) {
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

// Fills ins for op; leaves kLowGeneral when op has no lowered form.
void LowerOperation(TagOper& op, const TagVar* retVal, LoweredProgram& program,
                    LoweredInstruction& ins) {
    // The general path's result handling differs for these; pre-evaluations
    // and result targets are work of their own.
    if (!op.preEvaluations.empty() || op.resultTarget != nullptr) return;
    if (op.kind == 'v' || op.kind == 'R' || op.kind == 'r') return;
    const std::type_info& type = typeid(op);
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
    const TagVar* retVal = &instance.Variables().RetVal();
    for (size_t i = 0; i < operations.size(); ++i) {
        LowerOperation(*operations[i], retVal, *this, code[i]);
        if (code[i].code != kLowGeneral) ++lowered;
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

TagOper* LoweredProgram::Run(TagOper* start, const std::atomic<uint32_t>& word,
                             std::atomic<int>& currentIndex, TagOper*& previous, int& result,
                             bool& ran) {
    static const void* const kHandlers[kLowCodeCount] = {
        &&general,        &&nothing, &&jump,      &&breakLoop, &&calculate,
        &&addIntegers,    &&expression, &&runInteger, &&loop,  &&whileLess,
        &&whileOne,       &&ifChain, &&ifOne,
    };
    LoweredProgram& program = *this;
    if (!threaded) {
        for (LoweredInstruction& ins : code)
            ins.handler = kHandlers[ins.code];
        threaded = true;
    }
    LoweredInstruction* ins = At(start);
    LoweredInstruction* prev = nullptr;
    bool entered;

// Leaves for the general path when a flag is set; publishes the index.
#define WR_DISPATCH(target)                                                       \
    do {                                                                          \
        prev = ins;                                                               \
        ins = (target);                                                           \
        if ((word.load(std::memory_order_relaxed) & kLeaveLowered) != 0) \
            goto leave;                                                           \
        currentIndex.store(ins->index, std::memory_order_relaxed);               \
        goto *ins->handler;                                                       \
    } while (0)

    currentIndex.store(ins->index, std::memory_order_relaxed);
    goto *ins->handler;

nothing:
    result = 0;
    WR_DISPATCH(ins->next);
jump:
    result = 0;
    WR_DISPATCH(ins->target);
breakLoop:
    // Lowered only when the break's block link is a loop.
    static_cast<TagWhile*>(ins->op->blockLink)->fresh = 1;
    result = 0;
    WR_DISPATCH(ins->target);
calculate:
    ins->calc->Compute();
    result = 1;
    WR_DISPATCH(ins->next);
addIntegers: {
    TagVar* a = ins->a;
    TagVar* b = ins->b;
    TagVar* dest = ins->dest;
    if (a->Type() == kTypeInt && b->Type() == kTypeInt && dest->Type() == kTypeInt) {
        dest->SetInt(static_cast<int32_t>(static_cast<uint32_t>(a->IntField()) +
                                          static_cast<uint32_t>(b->IntField())));
    } else {
        ins->calc->Compute();
    }
    result = 1;
    WR_DISPATCH(ins->next);
}
expression:
    result = static_cast<TagExpre*>(ins->op)->TagExpre::Run();
    WR_DISPATCH(ins->next);
runInteger:
    result = ins->op->Run();
    WR_DISPATCH(ins->next);
loop: {
    auto* head = static_cast<TagForWhile*>(ins->op);
    head->previous = prev != nullptr ? prev->op : previous;
    result = head->TagForWhile::Run();
    WR_DISPATCH(program.At(head->TagWhile::Next()));
}
whileLess: {
    TagVar* a = ins->a;
    TagVar* b = ins->b;
    if (a->Type() == kTypeInt && b->Type() == kTypeInt) {
        entered = a->IntField() < b->IntField();
        ins->dest->SetInt(entered ? 1 : 0);
    } else {
        ins->calc->Compute();
        entered = ins->dest->ToInt() != 0;
    }
    static_cast<TagWhile*>(ins->op)->fresh = entered ? 0 : 1;
    result = 0;
    WR_DISPATCH(entered ? ins->target : ins->next);
}
whileOne:
    ins->calc->Compute();
    entered = ins->dest->ToInt() != 0;
    static_cast<TagWhile*>(ins->op)->fresh = entered ? 0 : 1;
    result = 0;
    WR_DISPATCH(entered ? ins->target : ins->next);
ifChain: {
    auto* head = static_cast<TagIf*>(ins->op);
    result = head->TagIf::Run();
    WR_DISPATCH(program.At(head->TagIf::Next()));
}
ifOne:
    ins->calc->Compute();
    result = 0;
    WR_DISPATCH(ins->dest->ToInt() != 0 ? ins->target : ins->next);
#undef WR_DISPATCH

general:
leave:
    ran = prev != nullptr;
    if (ran) previous = prev->op;
    return ins->op;
}

}  // namespace engine
