// TagOper: the base of every compiled operation, from one calculation of an
// expression to a built-in call or a control statement.
//
// The statement compiler builds operations once and links them (next, block
// link, block owner); the run loop then only follows Next() from operation to
// operation, runs the pre-evaluations of an operation before its Run(), and
// stores the result by the operation's kind. A built-in `Name(` is the class
// `TagName`; its constructor receives the statement's argument cells and the
// compiling instance (engine/builtin_registry.h).
//
// Threading: operations belong to the line's run thread. The breakpoint byte
// is written by the debugger from another thread; it is read and written only
// through Breakpoint()/SetBreakpoint(), which use atomic access.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace engine {

class TagExpre;
class TagVar;

class TagOper {
  public:
    TagOper() = default;
    TagOper(const TagOper&) = default;
    TagOper& operator=(const TagOper&) = default;
    virtual ~TagOper() = default;

    // Performs the statement; 0 or positive for success, negative for
    // failure. Statements without work (braces, else, case, default, break,
    // continue, the function keyword) keep this default.
    virtual int Run() { return 0; }
    // The operation to execute after this one; control statements override
    // it, `return(` answers null.
    virtual TagOper* Next() { return next; }
    // The value cell of a built-in of kind 'v' (the converted number or the
    // produced text), which the run loop assigns to `_retVal` or to the
    // result target; null for every other operation.
    virtual TagVar* ValueCell() { return nullptr; }

    uint8_t Breakpoint() const {
        return std::atomic_ref<const uint8_t>(breakpoint_).load(std::memory_order_relaxed);
    }
    void SetBreakpoint(bool on) {
        std::atomic_ref<uint8_t>(breakpoint_).store(on ? 1 : 0, std::memory_order_relaxed);
    }

    // Fields in an order that leaves no padding: every operation and every
    // calculation of an expression carries them.
    std::string sourceText;         // the statement as written, when statement display is on
    int sourceLine = 0;             // line number in its file
    int blockLevel = 0;             // brace depth; one more for a single-statement body
    int index = 0;                  // position in its operation list, from 0
    char kind = 0;                  // keyword kind of the statement; '=' for assignments
    uint8_t singleStatement = 0;    // 1 for the unbraced body of an if, else or loop
    // How the run loop executes the operation, worked out from its class and
    // fields when it first runs (0 until then); see engine/run_loop.cpp.
    uint8_t runForm = 0;

  private:
    alignas(std::atomic_ref<uint8_t>::required_alignment) uint8_t breakpoint_ = 0;

  public:
    TagOper* blockLink = nullptr;   // "{" <-> "}", break/continue -> loop, single body -> itself
    TagOper* blockOwner = nullptr;  // the if, loop or switch whose block this opens or closes
    TagOper* next = nullptr;        // the following operation; null after the last
    TagOper* previous = nullptr;    // written by the run loop: the operation run just before
    TagVar* resultTarget = nullptr;  // name in name = Name(...), or null
    TagVar* resultKey = nullptr;     // key in name[key] = Name(...), or null
    // Argument expressions computed before Run(), in order. The instance that
    // compiled the statement owns them and destroys them first.
    std::vector<TagExpre*> preEvaluations;
};

}  // namespace engine
