// StatementCompiler: compiles one statement line into the operation list of
// an interpreter instance. One object exists per line; the state that lasts
// from line to line (stacks, links, the current file, block comments) is the
// instance's CompileState.
//
// A line goes through these steps:
//   comments      leading block comments skipped, the rest cut at "//" or "/*"
//   classify      increment, assignment, call assignment, const, keyword, call
//   layout        what the previous statement awaited ("{" or a body), the
//                 if chain that the statement completes, the switch block rule
//   compile       the statement's own operation, appended and linked
//   single body   a simple statement after if/else/loop becomes its body
//
// The pieces live in statement_compiler.cpp (the steps, assignments, calls
// and built-ins), statement_layout.cpp (the rules between statements),
// control_compiler.cpp (control statements and handlers),
// definition_compiler.cpp (const, function, #include) and
// compile_diagnostics.cpp (the diagnostics file and the end of a compile).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compile_state.h"
#include "engine/tag_oper.h"

namespace engine {

class TagCalculate;
class TagTelBasic;
struct TagKeyword;

// What a statement is, as far as the layout rules care.
enum class StatementClass {
    kSimple,       // assignment, call, built-in, return(, break, continue, handlers
    kDeclaration,  // const, function, #include
    kControl,      // if, while, for, switch
    kElseIf,
    kElse,
    kCase,
    kDefault,
    kOpenBrace,
    kCloseBrace,
};

// The parts of name = value or name[key] = value.
struct AssignmentForm {
    bool matched = false;
    std::string_view name;
    bool hasKey = false;
    std::string_view key;
    std::string_view right;
    const char* error = nullptr;  // a malformed target or key
};

// Finds the assignment form: a name (up to a blank, "=" or "[") with an
// optional key in square brackets, then "=". A name with a forbidden
// character is no assignment, unless it starts with a double quote or a
// digit (then it is one whose target is illegal).
AssignmentForm MatchAssignment(std::string_view code);

// The name of x++, ++x, x--, --x (optionally followed by ")" or ";"), and
// whether it increments; false when the statement has no such form.
bool MatchIncrement(std::string_view code, std::string_view& name, bool& increment);

class StatementCompiler {
  public:
    // instance: the instance the line compiles into; its CompileState and
    // the main instance's must exist.
    explicit StatementCompiler(TagTelBasic& instance);

    // Compiles one line: 0, or -1 when it had an error (reported and counted).
    int Compile(std::string_view line, int lineNumber);

    // ---- diagnostics, shared with the file compiler
    // Writes one diagnostic of main's compile to "errmsg%d.txt" (and to the
    // in-memory copy); counts it when counted is set. Warnings of a load in
    // mode 1 are counted but not written.
    static void WriteDiagnostic(TagTelBasic& main, std::string_view file, int lineNumber,
                                bool isWarning, std::string_view message,
                                std::string_view statementText, bool counted = true);
    // Appends raw text to the diagnostics file and its copy.
    static void AppendDiagnostics(TagTelBasic& main, std::string_view text);
    // The end of a compile: unclosed structures, uncalled functions, the
    // summary and the alert. Returns the error count.
    static void FinishCompile(TagTelBasic& main, int lastLine, uint32_t startTick);

  private:
    // ---- steps
    bool StripComments(std::string_view raw);
    StatementClass Classify();
    void CheckAwaited(StatementClass cls);
    void SettleIfChain(StatementClass cls);
    void CheckSwitchBlock(StatementClass cls);
    void EndMissingBody(Awaiting awaited);
    // The end of a block (or of a missing body) of the innermost if chain,
    // loop or switch: what follows is linked after it, and a finished
    // structure leaves its stack.
    void EndIfBlock();
    void EndLoopBlock();
    void EndSwitchBlock();
    void FinishSingleBody(Awaiting awaited, TagOper* op);
    void CommitReferences();

    // ---- statements
    void CompileStatement();
    void CompileIncrement(std::string_view name, bool increment);
    void CompileAssignment(const AssignmentForm& form);
    void CompileRightSide(std::string_view right, TagVar& target, TagVar* key);
    void CompileKeyword(const TagKeyword& keyword, std::string_view text, size_t end);
    void CompileBuiltin(const TagKeyword& keyword, std::string_view text, size_t end);
    void CompileCall(std::string_view text);
    // Whether right (of an assignment) is a call of a keyword, a user function
    // or an external function.
    bool IsCallText(std::string_view right);

    // ---- control statements (control_compiler.cpp)
    void CompileIf(std::string_view args);
    void CompileElseIf(std::string_view args);
    void CompileElse(std::string_view rest);
    void CompileWhile(std::string_view args);
    void CompileFor(std::string_view args);
    void CompileSwitch(std::string_view args);
    void CompileCase(std::string_view args);
    void CompileDefault(std::string_view args);
    void CompileOpenBrace(std::string_view rest);
    void CompileCloseBrace(std::string_view rest);
    void CompileBreak(bool isContinue, std::string_view rest);
    void CompileHandler(const TagKeyword& keyword, std::string_view args);
    void CompileLoopStart(std::unique_ptr<TagOper> loop);
    // A condition compiled into the instance's `_tempVal`.
    std::unique_ptr<TagExpre> CompileCondition(std::string_view text);
    std::unique_ptr<TagExpre> ControlCondition(std::string_view rest);
    std::unique_ptr<TagExpre> StandInCondition();
    void CompileForHead(std::string_view rest);
    void WarnIfBesideIncluder(const std::string& name);
    // The init or step part of a for: name = a op b, or an increment.
    std::unique_ptr<TagCalculate> CompileForPart(std::string_view text);

    // ---- definitions (definition_compiler.cpp)
    void CompileConst(std::string_view rest);
    void CompileFunction(std::string_view rest);
    void CompileInclude(std::string_view rest);

    // ---- helpers
    // The arguments of a keyword or call: split and turned into cells (with
    // pre-evaluations for expressions). False after reporting an error.
    bool ArgumentCells(std::string_view text, char separator, int argc, std::vector<TagVar*>& cells,
                       bool userCall = false);
    TagVar* ArgumentCell(std::string_view arg);
    // Appends op to the instance's list with the statement's fields, links the
    // pending operations to it (unless linkPending is off) and makes it the
    // pending one.
    TagOper* Append(std::unique_ptr<TagOper> op, char kind, bool linkPending = true);
    // Reports an error of this statement (only the first one counts).
    void Fail(std::string_view message);
    // A layout error: reported only while the compile has no error yet.
    void LayoutFail(std::string_view message);
    void Warn(std::string_view message);
    // An uncounted remark line (a built-in that this build lacks).
    void Note(std::string_view message);
    const std::string& CurrentFile() const;
    const char* Description() const;

    TagTelBasic& in_;     // the instance the line compiles into
    TagTelBasic& main_;   // its main instance
    CompileState& st_;    // in_'s state
    CompileState& file_;  // main_'s state: file-level parts
    int line_ = 0;
    std::string_view raw_;                   // the line as read
    std::string_view code_;                  // the statement without comments
    std::string comment_;                    // description of the cells the statement creates
    Awaiting awaited_ = Awaiting::kNothing;  // what the previous statement awaited
    bool failed_ = false;
    std::vector<TagExpre*> preEvaluations_;
    TagVar* callTarget_ = nullptr;
    TagVar* callKey_ = nullptr;
    // the classification
    const TagKeyword* keyword_ = nullptr;
    size_t keywordEnd_ = 0;
    AssignmentForm assignment_;
    std::string_view incrementName_;
    bool isIncrement_ = false;
    bool increments_ = false;
};

}  // namespace engine
