// CompileState: what the statement compiler keeps while one script file
// compiles into an instance (open if chains, switches, loops, braces,
// function definitions and block comments, the block level, the pending
// pre-evaluations and call target). It exists only while compiling: the
// main instance and every function instance have one until the main
// instance's compile has ended.
//
// File-level parts (the current file, the block comments, the function being
// defined, the diagnostics file) are used on the main instance's state only;
// the stacks and links belong to the instance whose list a line compiles
// into.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace engine {

class TagExpre;
class TagIf;
class TagOper;
class TagSwitch;
class TagTelBasic;
class TagVar;
class TagWhile;

// An if chain from its if until the statement after its last block.
struct OpenIfChain {
    TagIf* head = nullptr;
    TagOper* owner = nullptr;  // owns the block being compiled: the if, else-if, or head for else
    int level = 0;             // block level of the if statement
    int line = 0;
    std::string text;
    bool hasElse = false;
    bool blockDone = false;  // the last block has ended: an else if or else may follow
    bool standIn = false;    // its head did not compile (reported): not reported again if open
    // The operations that continue after the whole chain: the head, the
    // else-ifs, the else and the single-statement bodies.
    std::vector<TagOper*> patch;
};

struct OpenLoop {
    TagWhile* loop = nullptr;
    int level = 0;
    int line = 0;
    std::string text;
    bool standIn = false;  // see OpenIfChain
};

struct OpenSwitch {
    TagSwitch* op = nullptr;
    int level = 0;
    int line = 0;
    std::string text;
    bool blockOpen = false;             // its own "{" has been read
    std::vector<TagVar*> pendingCases;  // case values waiting for their "{"
    bool pendingDefault = false;        // default() waiting for its "{"
    bool hasDefault = false;
    bool standIn = false;  // see OpenIfChain
};

// What a "{" opened, which decides what its "}" closes.
enum class BraceRole {
    kFunctionBody,
    kIfBlock,  // a block of an if, else-if or else (the chain's top)
    kLoopBlock,
    kSwitchBlock,
    kCaseBlock,  // the block of one or more case lines, or of default
    kOrphan,     // a "{" after no control statement (an error)
};

struct OpenBrace {
    TagOper* op = nullptr;
    BraceRole role = BraceRole::kOrphan;
    int line = 0;
    std::string text;
};

struct OpenComment {
    int line = 0;
    std::string file;
    std::string text;
};

// What the statement compiled last waits for on the next statement line.
enum class Awaiting {
    kNothing,
    kIfBody,        // if, else if, else: "{" or one simple statement
    kLoopBody,      // while, for: "{" or one simple statement
    kSwitchBrace,   // switch: "{"
    kCaseBrace,     // case: "{" or another case
    kDefaultBrace,  // default: "{"
    kFunctionBody,  // a function definition: "{"
};

class CompileState {
  public:
    CompileState() = default;
    ~CompileState() {
        if (diagnosticsFile != nullptr) std::fclose(diagnosticsFile);
    }
    CompileState(const CompileState&) = delete;
    CompileState& operator=(const CompileState&) = delete;

    // ---- the instance's own structure
    std::vector<OpenIfChain> ifChains;
    std::vector<OpenSwitch> switches;
    std::vector<OpenLoop> loops;
    std::vector<OpenBrace> braces;
    int blockLevel = 0;
    Awaiting awaiting = Awaiting::kNothing;
    // Operations whose next is the next operation appended to the list.
    std::vector<TagOper*> pendingNext;

    // ---- the statement being compiled (its pre-evaluations and call target
    // are kept by the StatementCompiler of that statement)
    std::vector<TagTelBasic*> referenced;  // functions the statement names

    // ---- a function instance: who refers to it, by caller name
    std::vector<std::pair<std::string, int>> callers;
    int definitionLine = 0;

    // ---- file level (main instance)
    std::string currentFile;
    int includeDepth = 0;
    std::vector<OpenComment> comments;
    TagTelBasic* definingFunction = nullptr;  // lines compile into it until its "}"
    std::vector<int> openFunctions;           // source lines of open definitions
    std::FILE* diagnosticsFile = nullptr;     // "errmsg%d.txt", opened at the first diagnostic
    bool diagnosticsOpenFailed = false;
};

}  // namespace engine
