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
// An operation whose work may be seen from outside its own cells (a built-in
// that is not quick, a result target other than a call's, pre-evaluations
// that are not plain, an operand that is `_retVal`, an embedded operation in
// an expression) has the instruction kGeneral: the lowered loop stops before
// it and the general path runs it.
//
// The program is an extension of its instance (engine/line_extension.h), so
// it goes with the instance, before the operations it refers to.
//
// Threading: built and run on the line's thread; immutable once built, so a
// recursive function run shares it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/tag_tel_basic.h"

namespace engine {

class LoweredProgram;
class TagCalculate;
class TagExpre;
class TagOper;
class TagVar;

// The bit of the line's flag word (RunFlags::word) that is set while any
// operation of the line has a breakpoint (TagTelBasic::SetBreakpointAt): every
// operation then takes the general loop, which tests each one's breakpoint.
constexpr uint32_t kRunFlagBreakpoints = 32;
// The bits that send every operation through the general loop.
constexpr uint32_t kLeaveLowered = RunFlags::kQuitRequest | RunFlags::kReloadRequest |
                                   RunFlags::kClosing | RunFlags::kStop | RunFlags::kPaused |
                                   kRunFlagBreakpoints;

// Whether runs that start from now on may use the lowered loop; on by
// default. Tests turn it off to run the same script through the general loop
// alone.
void SetLoweredRun(bool on);
bool LoweredRunEnabled();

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
    kLowIfList,        // if(condition) with a calculation list and no else-if
    kLowIfElementIs,   // if(m[k] == v) with no else-if: the element read, then the test
    kLowReadElement,   // dest = m[k], through the site's element cache when it holds m[k]
    kLowWriteElement,  // m[k] = a op b of two integers, through the site's element cache
    kLowBuiltin,       // a quick built-in (engine/builtin_registry.h), run in place
    kLowCall,          // a call of a script function, its result into a plain cell
    kLowReturn,        // return(value): the instance's run ends
    kLowCodeCount
};

// Why the lowered loop handed over to the general one.
enum class LoweredStop : uint8_t {
    kOperation,  // the next operation has no lowered form, or the list ended (null)
    kFlags,      // a bit of kLeaveLowered is set
    kReturned,   // a `return(` ended the instance's run
    kRecheck,    // a call may have changed what the general loop tests between two
                 // operations (the line's timers, the call state): the general loop
                 // makes those tests before it looks at the next operation
};

// What LoweredProgram::Run takes and leaves.
struct LoweredRun {
    TagOper* previous = nullptr;  // in: the operation that ran before; out: the last one
    int result = 0;               // the last operation's result
    bool ran = false;             // any instruction ran
    bool retValHeld = false;      // `_retVal` holds the last operation's value already
    LoweredStop stop = LoweredStop::kOperation;
};

struct LoweredInstruction {
    const void* handler = nullptr;         // the label of the code's handler, set at first run
    TagOper* op = nullptr;                 // the operation (null for the end marker)
    LoweredInstruction* next = nullptr;    // the straight successor
    LoweredInstruction* target = nullptr;  // branch or jump target
    TagCalculate* calc = nullptr;          // the one calculation of the operation or its condition
    TagVar* a = nullptr;                   // operands of the specialised forms
    TagVar* b = nullptr;
    TagVar* dest = nullptr;
    // A call's last callee (checked ready then), its instance and program,
    // kept while the callee cell holds it.
    ScriptFunction* function = nullptr;
    TagTelBasic* functionInstance = nullptr;
    LoweredProgram* functionProgram = nullptr;
    // Whether the function's run starts past its first instruction, a "{"
    // that counts as run on entry, as a condition steps over its block's.
    // (An offset, not an address: another call site may lower the function
    // again.)
    bool functionOpen = false;
    // The function's first statement past its "{" is a lowered `return(`
    // of a value other than `_retVal`: the call runs it in place, without a
    // frame (LoweredProgram::CallReturnsAtOnce).
    bool functionReturnsAtOnce = false;
    // Its `return(`'s calculations write none of the function's parameters and
    // none of this call's argument cells: the copy-out changes nothing but
    // the maps the parameters hold.
    bool functionKeepsArguments = false;
    bool preTwoOperands = false;  // every calculation of pre (below) has two operands
    // The one pre-evaluation of a call, a return( or a built-in, run without
    // the list's loop; null when it has none or several (preMany).
    TagExpre* pre = nullptr;
    int32_t index = -1;  // the operation's index
    LoweredCode code = kLowGeneral;
    // Where next and target lie. Most successors follow their instruction,
    // and the loop then steps by address instead of loading the pointer: the
    // next instruction is known without waiting for a load.
    bool nextFar = true;  // next is not the following instruction
    bool preMany = false;
    uint8_t targetAt = kTargetFar;
    static constexpr uint8_t kTargetFar = 0;   // through the target pointer
    static constexpr uint8_t kTargetNext = 1;  // the following instruction
    // The following instruction is a block's "{" (result 0) and its own
    // successor follows it: a condition that enters the block takes both
    // steps at once, as if the "{" had run.
    static constexpr uint8_t kTargetPastOpen = 2;
};

class LoweredProgram final : public InstanceExtension {
  public:
    // The instance's program, lowered again when its operation list changed;
    // null when nothing of it can be lowered.
    static LoweredProgram* Of(TagTelBasic& instance);

    bool HasLoweredForm(const TagOper& op) const;

    // Runs instructions of instance from start while no bit of kLeaveLowered
    // is set in word and the operation has a lowered form; answers the
    // operation the general loop takes next (null after the last one) and
    // tells why in run.stop. When any instruction ran, run.previous is the
    // last operation that ran and run.result its result; `_retVal` is left to
    // the caller unless run.retValHeld. The instance's current index receives
    // each operation's index before it runs.
    TagOper* Run(TagTelBasic& instance, TagOper* start, const std::atomic<uint32_t>& word,
                 LoweredRun& run);

    // One per operation, then the end marker (op null) at the back.
    std::vector<LoweredInstruction> code;
    size_t operationCount = 0;  // the operation list's size when it was lowered
    bool threaded = false;      // handlers filled in
    size_t lowered = 0;         // instructions with a code other than kLowGeneral

    LoweredInstruction* At(const TagOper* op);
    LoweredInstruction* End() { return &code.back(); }

  private:
    struct Cursor;  // the loop's position and the frames it is inside of
    enum class Go : uint8_t;
    struct Step;

    void Lower(TagTelBasic& instance);
    // Fills in the handlers of the instructions (the labels of Run()) and
    // where their successors lie.
    void Thread(const void* const* handlers);
    static bool IsPlainOpen(const LoweredInstruction* ins);
    static bool EntersBlock(const LoweredInstruction& ins);
    // The paths that hand the loop's state over through the cursor: a call,
    // a return(, the end of a called function (inline in the loop), and a
    // called function that the general loop must finish (out of line).
    static Step EnterCall(Cursor& at, LoweredInstruction* ins);
    static Step CallReturnsAtOnce(Cursor& at, LoweredInstruction* ins, TagTelBasic& function);
    static Step Return(Cursor& at, LoweredInstruction* ins);
    static Step FunctionEnded(Cursor& at);
    static Step AfterCall(Cursor& at, LoweredInstruction* ins);
    static Step FinishFunction(Cursor& at);
};

}  // namespace engine
