// The lowered form of an operation list: one instruction per operation, in
// the list's order, built once after compiling (engine/run_loop_lowered.cpp)
// and run by direct threading.
//
// The operation list stays what the compiler, the debugger, the monitor and
// the diagnostics see; the instructions are a second view of it. Instruction
// i is operation i, so the loop can hand any operation to the general path
// and take up the lowered form again after it. An instruction holds what its
// operation needs at run time, resolved when it is lowered: the handler, the
// operand cells, the instruction that follows and the branch target.
//
// An operation whose work may be seen from outside its own cells (a built-in,
// a call, `return(`, anything with pre-evaluations or a result target, an
// operand that is `_retVal`, an embedded operation in an expression) has the
// instruction kGeneral: the lowered loop stops before it and the general path
// runs it.
//
// Threading: built and run on the line's thread; immutable once built, so a
// recursive function run shares it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

class TagCalculate;
class TagOper;
class TagVar;

// Instruction codes; the order is that of the handler table in
// engine/run_loop_lowered.cpp.
enum LoweredCode : uint8_t {
    kLowGeneral = 0,   // the general path runs the operation (also the end marker)
    kLowNothing,       // "{", else, case, default: result 0
    kLowJump,          // "}" and continue: result 0, to target
    kLowBreak,         // break: marks its loop fresh, result 0, after the loop
    kLowCalculate,     // one calculation as a statement: result 1
    kLowAddIntegers,   // dest = a + b, guarded for three integer cells: result 1
    kLowExpression,    // a calculation list as a statement: result the count
    kLowRunInteger,    // an operation whose virtual Run() only computes (a "+" chain)
    kLowLoop,          // while and for, in general
    kLowWhileLess,     // while(a < b), guarded for two integers, else its calculation
    kLowWhileOne,      // while(condition) with one calculation into the condition cell
    kLowIf,            // an if chain, in general
    kLowIfOne,         // if(condition) with one calculation and no else-if
    kLowCodeCount
};

struct LoweredInstruction {
    const void* handler = nullptr;  // the label of the code's handler, set at first run
    TagOper* op = nullptr;          // the operation (null for the end marker)
    LoweredInstruction* next = nullptr;    // the straight successor
    LoweredInstruction* target = nullptr;  // branch or jump target
    TagCalculate* calc = nullptr;   // the one calculation of the operation or its condition
    TagVar* a = nullptr;            // operands of the specialised forms
    TagVar* b = nullptr;
    TagVar* dest = nullptr;
    int32_t index = -1;             // the operation's index
    LoweredCode code = kLowGeneral;
};

struct LoweredProgram {
    // One per operation, then the end marker (op null) at the back.
    std::vector<LoweredInstruction> code;
    size_t operationCount = 0;  // the operation list's size when it was lowered
    bool threaded = false;      // handlers filled in
    size_t lowered = 0;         // instructions with a code other than kLowGeneral

    LoweredInstruction* At(const TagOper* op);
    LoweredInstruction* End() { return &code.back(); }
};

}  // namespace engine
