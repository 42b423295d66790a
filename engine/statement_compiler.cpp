// The steps of compiling one statement line, and the statements that are not
// control statements or definitions: increments, assignments, built-in calls
// and user function calls.
#include "engine/statement_compiler.h"

#include <algorithm>

#include "base/run_cfg.h"
#include "engine/assignment_shortcuts.h"
#include "engine/builtin_registry.h"
#include "engine/call_events.h"
#include "engine/call_ops.h"
#include "engine/expression_compiler.h"
#include "engine/external_calls.h"
#include "engine/keyword_table.h"
#include "engine/statement_text.h"
#include "engine/tag_tel_basic.h"

namespace engine {

namespace {

// Diagnostic texts for Fail, Warn and WriteDiagnostic; kCallInExpression is also searched for in
// the expression compiler's error to decide on the kExpressionRules note.
constexpr char kUnknownKeyword[] = "不可辨识的关键字";
constexpr char kNoOpenComment[] = "找不到匹配的起始注释/*";
constexpr char kReadOnlyTarget[] = "常量不可以赋值";
constexpr char kIllegalTarget[] = "常量不可以赋值或者是非法的变量名";
constexpr char kBadKey[] = "下标[]语法错误:";
constexpr char kBadIncrement[] = "自加或自减的变量名不合法";
constexpr char kNoSemicolon[] = "缺少结束的分号";
// The start of the expression compiler's error for a call inside an expression.
constexpr char kCallInExpression[] = "复杂表达式内暂不支持函数调用";
// The note after either error: the two rules of right sides in one sentence.
constexpr char kExpressionRules[] =
    "a right side with one operator stands as it is (x = a + b); with more it ends with ';' "
    "(x = a + b + c;); a call cannot be part of it: call first, then calculate "
    "(GetTick(t) then n = r + t)";
constexpr char kUnterminated[] = "语法错误: 字符串没有结束";
constexpr char kBraceInside[] = "语法错误: '{'或'}'必需单独一行";
constexpr char kTooManyArgs[] = "操作参数太多";
constexpr char kTooFewArgs[] = "操作参数不够";
constexpr char kEmptyArgument[] = "参数不可以为空";
constexpr char kTooManySplit[] = "语法错误: 太多的参数";
// Written with Warn by CompileBuiltin for kKwIsSysQuit; it sets no failure, so the statement still
// compiles.
constexpr char kIsSysQuitWarning[] =
    "最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数";

bool IsDigitChar(char c) {
    return c >= '0' && c <= '9';
}

// substr clamps a prefix longer than text, so a short text compares unequal instead of throwing.
bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Kinds of the keywords that may stand on the right of name = Name(...).
bool IsCallKind(int kind) {
    // Used both by IsCallText, to accept a built-in as the right side of an assignment, and by
    // CompileAssignment, to route it to CompileKeyword.
    return kind == KeywordKind::kIntResult || kind == KeywordKind::kValueResult ||
           kind == KeywordKind::kCall || kind == KeywordKind::kClose;
}

// Removes every blank anywhere in the text, so "Get Tick " becomes the name "GetTick".
std::string WithoutBlanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (!IsBlankChar(c)) out += c;
    }
    return out;
}

}  // namespace

// ---- forms

bool MatchIncrement(std::string_view code, std::string_view& name, bool& increment) {
    std::string_view t = TrimRight(code);
    // Only one trailing ';' or ')' is dropped: "x++;" and "x++)" match, while "x++);" leaves ')'
    // at the end and does not.
    if (!t.empty() && (t.back() == ';' || t.back() == ')'))
        t = TrimRight(t.substr(0, t.size() - 1));
    const bool pre = StartsWith(t, "++") || StartsWith(t, "--");
    const bool post =
        t.size() >= 2 && (t.substr(t.size() - 2) == "++" || t.substr(t.size() - 2) == "--");
    if (!pre && !post) return false;
    // Pre is preferred when both forms appear; the sign comes from the first byte for pre, the
    // last for post.
    increment = (pre ? t.front() : t.back()) == '+';
    std::string_view n = Trim(pre ? t.substr(2) : t.substr(0, t.size() - 2));
    // Text with a bracket or a semicolon is another statement that ends in
    // ++ (the step of a for, an argument of a call).
    for (char c : n) {
        // A quote does not stop the match; such a name is left to the checks in CompileIncrement.
        if (c != '"' && IsNameForbiddenChar(c)) return false;
    }
    name = n;
    return true;
}

AssignmentForm MatchAssignment(std::string_view code) {
    AssignmentForm form;
    size_t i = 0;
    // The name ends at the first blank, '=' or '[': "a[1] = 2" gives "a", "x=5" gives "x".
    while (i < code.size() && !IsBlankChar(code[i]) && code[i] != '=' && code[i] != '[')
        ++i;
    // Text starting with '=' or '[' has no name and is not an assignment.
    if (i == 0) return form;
    const std::string_view name = code.substr(0, i);
    // A name starting with a quote or a digit still matches, so the statement is taken as an
    // assignment and fails with kIllegalTarget; any other forbidden character means no match.
    const bool illegalStart = name[0] == '"' || IsDigitChar(name[0]);
    if (!illegalStart) {
        for (char c : name) {
            if (IsNameForbiddenChar(c)) return form;
        }
    }
    if (i < code.size() && code[i] == '[') {
        const std::string_view tail = code.substr(i);
        size_t eq = std::string_view::npos;
        // Stops at the first '=' outside string literals, so a key such as a["x=y"] is not split
        // inside its quotes.
        ScanOutsideStrings(tail, [&](size_t k) {
            if (tail[k] != '=') return true;
            eq = k;
            return false;
        });
        if (eq == std::string_view::npos) return form;
        const std::string_view bracket = TrimRight(tail.substr(0, eq));
        form.hasKey = true;
        form.right = tail.substr(eq + 1);
        // "a[] = 1" (empty key) and "a[1 = 2" (no closing bracket) still match, with kBadKey as
        // the error and right already set.
        if (bracket.size() < 2 || bracket.back() != ']' ||
            Trim(bracket.substr(1, bracket.size() - 2)).empty()) {
            form.error = kBadKey;
        } else {
            form.key = Trim(bracket.substr(1, bracket.size() - 2));
        }
    } else {
        size_t j = i;
        while (j < code.size() && IsBlankChar(code[j]))
            ++j;
        // Only blanks may stand between a plain name and '=': "a b = 1" does not match.
        if (j >= code.size() || code[j] != '=') return form;
        form.right = code.substr(j + 1);
    }
    form.matched = true;
    form.name = name;
    // Set after matched, so CompileAssignment reports the error instead of the text being tried as
    // a keyword or call.
    if (illegalStart) form.error = kIllegalTarget;
    return form;
}

// ---- the compiler

StatementCompiler::StatementCompiler(TagTelBasic& instance)
    : in_(instance),
      main_(instance.MainInstance()),
      st_(*instance.compile_),
      file_(*instance.MainInstance().compile_) {}

const std::string& StatementCompiler::CurrentFile() const {
    // file_ is the main instance's compile state, so inside an included file its name is used even
    // while compiling a nested function.
    return file_.currentFile.empty() ? main_.fileName_ : file_.currentFile;
}

const char* StatementCompiler::Description() const {
    // An empty trailing comment gives null, so variables created by the statement get no
    // description.
    return comment_.empty() ? nullptr : comment_.c_str();
}

void StatementCompiler::Fail(std::string_view message) {
    // Once failed_ is set, further Fail calls write nothing, so a statement reports only its first
    // error.
    if (failed_) return;
    failed_ = true;
    WriteDiagnostic(main_, CurrentFile(), line_, false, message, code_);
}

void StatementCompiler::LayoutFail(std::string_view message) {
    // A layout error is written only while the main instance has counted no errors.
    if (main_.errorCount_ == 0) Fail(message);
}

void StatementCompiler::Warn(std::string_view message) {
    // Warnings leave failed_ alone, so the statement is still placed.
    WriteDiagnostic(main_, CurrentFile(), line_, true, message, code_);
}

void StatementCompiler::Note(std::string_view message) {
    std::string out = "[Note]" + CurrentFile() + "(" + std::to_string(line_) + "): ";
    out += message;
    out += '\n';
    AppendDiagnostics(main_, out);
}

TagOper* StatementCompiler::Append(std::unique_ptr<TagOper> op, char kind, bool linkPending) {
    TagOper* p = op.get();
    auto& ops = in_.operations_;
    // Set before push_back, so index equals the operation's position in operations_.
    p->index = static_cast<int>(ops.size());
    p->sourceLine = line_;
    p->blockLevel = st_.blockLevel;
    p->kind = kind;
    // The trimmed source line is kept only when the run config asks to display statements;
    // otherwise the text stays empty.
    if (base::RunCfg().isDispSente != 0) {
        p->sourceText.assign(Trim(raw_));
    } else {
        p->sourceText.clear();
    }
    // Temporaries computed by ArgumentCell for this statement go onto its operation; the clear
    // leaves the moved-from vector empty for the next statement.
    p->preEvaluations = std::move(preEvaluations_);
    preEvaluations_.clear();
    // Every operation waiting for a successor gets p as next, and p alone waits then; with
    // linkPending false the pending chain is left as it was.
    if (linkPending) {
        for (TagOper* before : st_.pendingNext)
            before->next = p;
        st_.pendingNext.assign(1, p);
    }
    ops.push_back(std::move(op));
    return p;
}

int StatementCompiler::Compile(std::string_view line, int lineNumber) {
    line_ = lineNumber;
    raw_ = line;
    // Cleared first so that CommitReferences counts only the functions this statement names.
    st_.referenced.clear();
    if (!StripComments(line)) return 0;
    const StatementClass cls = Classify();
    // The previous statement's expectation is taken out and reset before the checks; a header that
    // expects a body sets it again while compiling.
    awaited_ = st_.awaiting;
    st_.awaiting = Awaiting::kNothing;
    CheckAwaited(cls);
    SettleIfChain(cls);
    CheckSwitchBlock(cls);
    // A simple statement right after an if or loop header with no brace is the whole body;
    // FinishSingleBody gets its last operation, or null when none was placed.
    const bool singleBody = cls == StatementClass::kSimple &&
                            (awaited_ == Awaiting::kIfBody || awaited_ == Awaiting::kLoopBody);
    const size_t before = in_.operations_.size();
    CompileStatement();
    if (singleBody) {
        auto& ops = in_.operations_;
        FinishSingleBody(awaited_, ops.size() > before ? ops.back().get() : nullptr);
    }
    CommitReferences();
    // -1 only when an error was reported; warnings still answer 0.
    return failed_ ? -1 : 0;
}

// ---- comments
//   line -> { blank | "/*" ... "*/" } [ code ] [ "//" comment | "/*" comment [ "*/" ] ]

bool StatementCompiler::StripComments(std::string_view raw) {
    std::string_view rest = raw;
    for (;;) {
        rest = TrimLeft(rest);
        if (!file_.comments.empty()) {
            const size_t end = rest.find("*/");
            if (end == std::string_view::npos) return false;
            file_.comments.pop_back();
            rest.remove_prefix(end + 2);
            continue;
        }
        if (StartsWith(rest, "/*")) {
            // Records where the comment opened; the loop then goes on through the branch above to
            // look for its end.
            file_.comments.push_back({line_, CurrentFile(), std::string(Trim(raw))});
            rest.remove_prefix(2);
            continue;
        }
        if (StartsWith(rest, "*/")) {
            // Reported through WriteDiagnostic, not Fail, so failed_ stays unset and the rest of
            // the line still compiles.
            WriteDiagnostic(main_, CurrentFile(), line_, false, kNoOpenComment, Trim(raw), false);
            rest.remove_prefix(2);
            continue;
        }
        break;
    }
    if (rest.empty() || StartsWith(rest, "//")) return false;
    std::string_view code = rest;
    std::string_view comment;
    // The first comment start in rest splits the code from a trailing comment.
    const size_t start = FindCommentStart(rest);
    if (start != std::string_view::npos) {
        code = rest.substr(0, start);
        if (rest[start + 1] == '/') {
            comment = rest.substr(start + 2);
        } else {
            const size_t end = rest.find("*/", start + 2);
            if (end == std::string_view::npos) {
                comment = rest.substr(start + 2);
                file_.comments.push_back({line_, CurrentFile(), std::string(Trim(raw))});
            } else {
                comment = rest.substr(start + 2, end - start - 2);
            }
        }
    }
    code_ = TrimRight(code);
    // Becomes Description(): "x = 1 // count" creates x described as "count".
    comment_.assign(Trim(comment));
    return !code_.empty();
}

// ---- classification and layout

StatementClass StatementCompiler::Classify() {
    // Increments and assignments are tried before keywords, so x = Name(...) is an assignment even
    // when its right side is a keyword; CompileAssignment reaches the keyword later.
    isIncrement_ = MatchIncrement(code_, incrementName_, increments_);
    if (isIncrement_) return StatementClass::kSimple;
    assignment_ = MatchAssignment(code_);
    if (assignment_.matched) return StatementClass::kSimple;
    const KeywordMatch match = FindStatementKeyword(code_);
    keyword_ = match.keyword;
    keywordEnd_ = match.end;
    // No keyword at all: a simple statement, compiled as a call.
    if (keyword_ == nullptr) return StatementClass::kSimple;
    switch (keyword_->index) {
        case kKwElseIf:
            return StatementClass::kElseIf;
        case kKwElse:
            return StatementClass::kElse;
        case kKwOpenBlock:
            return StatementClass::kOpenBrace;
        case kKwCloseBlock:
            return StatementClass::kCloseBrace;
        case kKwIf:
        case kKwWhile:
        case kKwFor:
        case kKwSwitch:
            return StatementClass::kControl;
        case kKwCase:
            return StatementClass::kCase;
        case kKwDefault:
            return StatementClass::kDefault;
        case kKwFunction:
        case kKwInclude:
        case kKwConst:
            return StatementClass::kDeclaration;
        default:
            // Built-ins, break, continue and the handlers are simple statements as well.
            return StatementClass::kSimple;
    }
}

// Each function the statement named gains one reference from this instance
// (a function's references to itself do not count).
void StatementCompiler::CommitReferences() {
    std::vector<TagTelBasic*>& refs = st_.referenced;
    // Sorting and unique make a function named several times in one statement count once.
    std::sort(refs.begin(), refs.end());
    refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
    for (TagTelBasic* function : refs) {
        // Self references and functions with no compile state are skipped.
        if (function == &in_ || !function->compile_) continue;
        auto& callers = function->compile_->callers;
        auto found = std::find_if(callers.begin(), callers.end(),
                                  [this](const auto& c) { return c.first == in_.name_; });
        if (found != callers.end()) {
            ++found->second;
        } else {
            callers.emplace_back(in_.name_, 1);
        }
    }
    refs.clear();
}

// ---- statements

void StatementCompiler::CompileStatement() {
    // Uses what Classify stored, in the same order of precedence.
    if (isIncrement_) return CompileIncrement(incrementName_, increments_);
    if (assignment_.matched) return CompileAssignment(assignment_);
    if (keyword_ != nullptr) return CompileKeyword(*keyword_, code_, keywordEnd_);
    CompileCall(code_);
}

// x++ is x = x + 1: one calculation into x, created as integer 0 when new.
void StatementCompiler::CompileIncrement(std::string_view name, bool increment) {
    // A name holding a blank or '=', as in "a b++", is rejected.
    const bool blankOrEqual = name.find_first_of(" \t=") != std::string_view::npos;
    if (!IsValidName(name) || blankOrEqual) return Fail(kBadIncrement);
    TagVar* target = in_.Variables().FindName(name);
    // An unknown name becomes a new variable, described by the statement's trailing comment.
    if (target == nullptr) target = &in_.CreateVariable(name, Description());
    if (target->IsReadOnly()) return Fail(kReadOnlyTarget);
    // target = target + 1 (or - 1), with 1 taken from the instance's pool of constants.
    auto op = std::make_unique<TagCalculate>(increment ? kOpAdd : kOpSub, target, &in_.PoolInt(1),
                                             target);
    Append(std::move(op), KeywordKind::kAssign);
}

void StatementCompiler::CompileAssignment(const AssignmentForm& form) {
    // The error MatchAssignment found (bad key or illegal name) is reported only here.
    if (form.error != nullptr) return Fail(form.error);
    TagVar* target = in_.Variables().FindName(form.name);
    // The target is created before the right side is checked, so a statement that fails later
    // still leaves the variable defined.
    if (target == nullptr) target = &in_.CreateVariable(form.name, Description());
    if (target->IsReadOnly()) return Fail(kReadOnlyTarget);
    TagVar* key = nullptr;
    if (form.hasKey) {
        // The key must be a single operand: "a[i+1] = 2" fails with kBadKey.
        if (HasOperator(form.key)) return Fail(kBadKey);
        std::string error;
        key = CompileOperand(in_, form.key, error);
        if (key == nullptr) return Fail(error);
    }
    // For a call on the right, callTarget_ and callKey_ send its result to target[key];
    // CompileBuiltin and CompileCall read them.
    if (IsCallText(form.right)) {
        callTarget_ = target;
        callKey_ = key;
        const std::string_view right = Trim(form.right);
        const KeywordMatch match = FindStatementKeyword(right);
        // A built-in of a call kind goes through CompileKeyword; user and external functions
        // through CompileCall.
        if (match.keyword != nullptr && IsCallKind(match.keyword->kind)) {
            return CompileKeyword(*match.keyword, right, match.end);
        }
        return CompileCall(right);
    }
    // Everything else is a calculation into target.
    CompileRightSide(form.right, *target, key);
}

bool StatementCompiler::IsCallText(std::string_view right) {
    right = Trim(right);
    const size_t paren = right.find('(');
    if (paren == std::string_view::npos) return false;
    // The word before the first '(' with blanks removed; "(b + c);" gives an empty word and is not
    // a call.
    const std::string word = WithoutBlanks(right.substr(0, paren));
    if (word.empty()) return false;
    // Built-ins are looked up with '(' appended, e.g. "GetTick(" for the word "GetTick".
    const TagKeyword* keyword = FindKeywordByName(word + "(");
    if (keyword != nullptr && IsCallKind(keyword->kind)) return true;
    const TagVar* cell = in_.Variables().FindName(word);
    if (cell != nullptr && cell->Type() == kTypeFunction) return true;
    // Otherwise a call only of a function-typed variable or of an external function declared in
    // the main instance.
    return main_.FindExternalFunction(word) != nullptr;
}

// right -> single | sum ";" | expression ";"
void StatementCompiler::CompileRightSide(std::string_view right, TagVar& target, TagVar* key) {
    right = Trim(right);
    // Open strings and braces fail before any form is tried.
    if (!StringsAreClosed(right)) return Fail(kUnterminated);
    if (HasBraceOutsideStrings(right)) return Fail(kBraceInside);
    // Tries the single-operator form first (x = a + b), which needs no semicolon; kError fails,
    // any other status goes on.
    SingleOperatorResult single = CompileSingleOperator(in_, right, target, key);
    if (single.status == ShortcutStatus::kCompiled) {
        Append(std::make_unique<TagCalculate>(single.calculation), KeywordKind::kAssign);
        return;
    }
    if (single.status == ShortcutStatus::kError) return Fail(single.message);
    // Any longer right side must end with ';': "x = a + b + c" fails with kNoSemicolon plus the
    // note of the rules.
    if (right.empty() || right.back() != ';') {
        Fail(kNoSemicolon);
        return Note(kExpressionRules);
    }
    // Next the multiply-add shortcut, and only then the general expression compiler.
    MulPlusResult sum = CompileMulPlus(in_, right, target, key);
    if (sum.status == ShortcutStatus::kCompiled) {
        Append(std::move(sum.operation), KeywordKind::kAssign);
        return;
    }
    if (sum.status == ShortcutStatus::kError) return Fail(sum.message);
    TagComplexExpre expression(in_);
    if (!expression.Compile(right, target, key)) {
        Fail(expression.Error());
        // The rules note is added only when the expression error holds the kCallInExpression text.
        if (expression.Error().find(kCallInExpression) != std::string::npos) Note(kExpressionRules);
        return;
    }
    // A warning from the expression does not stop the statement.
    if (!expression.Warning().empty()) Warn(expression.Warning());
    Append(expression.TakeExpre(), KeywordKind::kAssign);
}

void StatementCompiler::CompileKeyword(const TagKeyword& keyword, std::string_view text,
                                       size_t end) {
    // rest is the text after the keyword's match, e.g. the arguments after "Name(".
    const std::string_view rest = text.substr(end);
    switch (keyword.index) {
        case kKwIf:
            return CompileIf(rest);
        case kKwElseIf:
            return CompileElseIf(rest);
        case kKwElse:
            return CompileElse(rest);
        case kKwWhile:
            return CompileWhile(rest);
        case kKwFor:
            return CompileFor(rest);
        case kKwSwitch:
            return CompileSwitch(rest);
        case kKwCase:
            return CompileCase(rest);
        case kKwDefault:
            return CompileDefault(rest);
        case kKwOpenBlock:
            return CompileOpenBrace(rest);
        case kKwCloseBlock:
            return CompileCloseBrace(rest);
        case kKwBreak:
            return CompileBreak(false, rest);
        case kKwContinue:
            return CompileBreak(true, rest);
        case kKwClose:
        case kKwOnDisconn:
        case kKwOnSysQuit:
            return CompileHandler(keyword, rest);
        case kKwFunction:
            return CompileFunction(rest);
        case kKwInclude:
            return CompileInclude(rest);
        case kKwConst:
            return CompileConst(rest);
        // Every other keyword is a built-in operation.
        default:
            return CompileBuiltin(keyword, text, end);
    }
}

// Name(a, b, ...): the operation the built-in's factory makes from the
// argument cells.
void StatementCompiler::CompileBuiltin(const TagKeyword& keyword, std::string_view text,
                                       size_t end) {
    // A keyword in the table without a factory fails with kUnknownKeyword and a note naming it.
    const BuiltinFactory factory = FindBuiltinFactory(keyword.Name());
    if (factory == nullptr) {
        Fail(kUnknownKeyword);
        std::string note(keyword.Name());
        note += " is not available in this build";
        return Note(note);
    }
    std::vector<TagVar*> cells;
    // On false, ArgumentCells has already reported the error; a negative argc accepts any count.
    if (!ArgumentCells(text.substr(end), ',', keyword.argc, cells)) return;
    if (keyword.index == kKwIsSysQuit) Warn(kIsSysQuitWarning);
    // A null operation from the wrapped factory is reported as kUnknownKeyword.
    std::unique_ptr<TagOper> op = WatchBuiltin(keyword.Name(), cells, factory(cells, &in_), &in_);
    if (op == nullptr) return Fail(kUnknownKeyword);
    TagOper* placed = Append(std::move(op), static_cast<char>(keyword.kind));
    // In an assignment the result goes to target[key]; a value-result built-in standing alone
    // writes into the instance's RetVal variable; other kinds set no target here.
    if (callTarget_ != nullptr) {
        placed->resultTarget = callTarget_;
        placed->resultKey = callKey_;
    } else if (keyword.kind == KeywordKind::kValueResult) {
        placed->resultTarget = &in_.Variables().RetVal();
    }
}

// callee(a, b, ...): a user function (or any cell: a call of a non-function
// fails when it runs), else an external function declared by DllFunction(.
void StatementCompiler::CompileCall(std::string_view text) {
    const size_t paren = text.find('(');
    // Text with no '(' is not a call.
    if (paren == std::string_view::npos) return Fail(kUnknownKeyword);
    const std::string callee = WithoutBlanks(text.substr(0, paren));
    TagVar* cell = callee.empty() ? nullptr : in_.FindName(callee);
    std::vector<TagVar*> cells;
    if (cell != nullptr) {
        // -1 leaves the count unchecked; only a function cell backed by a TagTelBasic fixes it, so
        // a two-parameter function called with three arguments fails with kTooManyArgs.
        int argc = -1;
        if (cell->Type() == kTypeFunction && cell->Function() != nullptr) {
            if (auto* function = dynamic_cast<TagTelBasic*>(cell->Function())) {
                argc = function->Variables().ParameterCount();
            }
        }
        // userCall true changes how ArgumentCells reports a kTooManySplit error.
        if (!ArgumentCells(text.substr(paren + 1), ',', argc, cells, true)) return;
        TagOper* placed = Append(std::make_unique<TagCall>(cell, &in_, cells), KeywordKind::kCall);
        placed->resultTarget = callTarget_;
        placed->resultKey = callKey_;
        return;
    }
    // External functions are looked up in the main instance; any negative declared count becomes
    // -1, unchecked.
    if (const int* declared = callee.empty() ? nullptr : main_.FindExternalFunction(callee)) {
        if (!ArgumentCells(text.substr(paren + 1), ',', *declared >= 0 ? *declared : -1, cells,
                           true)) {
            return;
        }
        ExternalCallFactory factory = GetExternalCallFactory();
        if (factory == nullptr) {
            Fail(kUnknownKeyword);
            return Note("calls of external functions (DllCall) are not available in this build");
        }
        TagOper* placed = Append(factory(callee, std::move(cells), &in_), 'g');
        placed->resultTarget = callTarget_;
        placed->resultKey = callKey_;
        return;
    }
    // Neither a cell nor an external function: an error, with a note naming the nearest built-in
    // when there is one.
    Fail(kUnknownKeyword);
    if (const TagKeyword* nearest = NearestBuiltinName(callee)) {
        std::string note = "did you mean `";
        note += nearest->Name();
        note += "`?";
        Note(note);
    }
}

bool StatementCompiler::ArgumentCells(std::string_view text, char separator, int argc,
                                      std::vector<TagVar*>& cells, bool userCall) {
    SplitArgs split = SplitArguments(text, separator);
    if (!split.error.empty()) {
        // For user and external calls a kTooManySplit error from splitting is reported as
        // kEmptyArgument.
        Fail(userCall && split.error == kTooManySplit ? kEmptyArgument : split.error);
        return false;
    }
    const int count = static_cast<int>(split.args.size());
    // A negative argc skips both count checks.
    if (argc >= 0 && count > argc) {
        Fail(kTooManyArgs);
        return false;
    }
    if (argc >= 0 && count < argc) {
        Fail(kTooFewArgs);
        return false;
    }
    for (std::string_view arg : split.args) {
        TagVar* cell = ArgumentCell(arg);
        // ArgumentCell has already reported the failure; cells keeps the arguments placed before
        // it.
        if (cell == nullptr) return false;
        cells.push_back(cell);
    }
    return true;
}

// A literal or a name is its own cell; an expression computes into a new
// temporary before the statement runs.
TagVar* StatementCompiler::ArgumentCell(std::string_view arg) {
    // A literal or a name without operators is compiled straight to its cell.
    if (!HasOperator(arg)) {
        std::string error;
        TagVar* cell = CompileOperand(in_, arg, error);
        if (cell == nullptr) Fail(error);
        return cell;
    }
    // The temporary is made first as the expression's target, and removed again when the
    // expression fails, so a failed argument leaves none behind.
    TagVar& temporary = in_.NewTemporary();
    TagComplexExpre expression(in_);
    if (!expression.Compile(arg, temporary, nullptr)) {
        Fail(expression.Error());
        in_.RemoveTemporary(temporary);
        return nullptr;
    }
    if (!expression.Warning().empty()) Warn(expression.Warning());
    // The instance adopts the expression and it is queued in preEvaluations_, which Append moves
    // onto the call: in Foo(a+b, c) only a+b gets a temporary.
    preEvaluations_.push_back(in_.AdoptExpre(expression.TakeExpre()));
    return &temporary;
}

}  // namespace engine
