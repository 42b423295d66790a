// Control statements: if chains, loops, switch, braces, break and continue,
// and the handler statements OnDisconn(), Close() and OnSysQuit().
//
// Every control keyword and every brace is one operation; the links are made
// as the statements arrive (engine/control_ops.h tells what each link means):
// a statement that waits for its body sets CompileState::awaiting, the next
// statement becomes the body ("{" or one simple statement), and whatever
// continues after a finished construct waits in pendingNext for the next
// operation appended.
#include <string>

#include "engine/assignment_shortcuts.h"
#include "engine/control_ops.h"
#include "engine/event_ops.h"
#include "engine/expression_compiler.h"
#include "engine/keyword_table.h"
#include "engine/statement_compiler.h"
#include "engine/statement_text.h"
#include "engine/tag_tel_basic.h"

namespace engine {

namespace {

constexpr char kNoIf[] = "找不到匹配的if语句";
constexpr char kNoSwitch[] = "找不到匹配的switch语句";
constexpr char kBadFor[] = "for语句语法错误";
constexpr char kSyntax[] = "语法错误";
constexpr char kBraceInside[] = "语法错误: '{'或'}'必需单独一行";
constexpr char kTooManyArgs[] = "操作参数太多";
constexpr char kTooFewArgs[] = "操作参数不够";
constexpr char kReadOnlyTarget[] = "常量不可以赋值";
constexpr char kBadIncrement[] = "自加或自减的变量名不合法";
constexpr char kCloseWarning[] = "最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数";

// Text after a keyword that takes no argument list: blanks only.
const char* TrailingTextError(std::string_view rest) {
    if (Trim(rest).empty()) return nullptr;
    return HasBraceOutsideStrings(rest) ? kBraceInside : kSyntax;
}

// The arguments of a control keyword, split at ";", without cells.
bool ControlArgs(std::string_view rest, size_t argc, SplitArgs& split, std::string& error) {
    split = SplitArguments(rest, ';');
    if (!split.error.empty()) {
        error = split.error;
        return false;
    }
    if (split.args.size() > argc) error = kTooManyArgs;
    if (split.args.size() < argc) error = kTooFewArgs;
    return error.empty();
}

// An else if or else continues the chain whose block has just ended at this
// block level.
OpenIfChain* ContinuableChain(CompileState& st) {
    if (st.ifChains.empty()) return nullptr;
    OpenIfChain& chain = st.ifChains.back();
    if (!chain.blockDone || chain.hasElse || chain.level != st.blockLevel) return nullptr;
    return &chain;
}

}  // namespace

std::unique_ptr<TagExpre> StatementCompiler::CompileCondition(std::string_view text) {
    TagComplexExpre expression(in_);
    if (!expression.Compile(text, in_.Variables().TempVal(), nullptr)) {
        Fail(expression.Error());
        return nullptr;
    }
    if (!expression.Warning().empty()) Warn(expression.Warning());
    return expression.TakeExpre();
}

// A control statement whose head does not compile is still made, on a stand-in that is never
// run (a script with an error does not start): its block, its else and its loop end then
// match as written, and the one error is not followed by a cascade of brace errors.
std::unique_ptr<TagExpre> StatementCompiler::StandInCondition() {
    TagComplexExpre expression(in_);
    expression.Compile("0", in_.Variables().TempVal(), nullptr);
    return expression.TakeExpre();
}

// The condition of a control statement with one argument, or the stand-in after its error.
std::unique_ptr<TagExpre> StatementCompiler::ControlCondition(std::string_view rest) {
    SplitArgs split;
    std::string error;
    if (!ControlArgs(rest, 1, split, error)) {
        Fail(error);
        return StandInCondition();
    }
    std::unique_ptr<TagExpre> condition = CompileCondition(split.args[0]);
    return condition != nullptr ? std::move(condition) : StandInCondition();
}

// ifstat -> "if(" condition ")" body
void StatementCompiler::CompileIf(std::string_view rest) {
    std::unique_ptr<TagExpre> condition = ControlCondition(rest);
    auto* op = static_cast<TagIf*>(
        Append(std::make_unique<TagIf>(std::move(condition), &in_.Variables().TempVal()),
               KeywordKind::kIf));
    st_.pendingNext.clear();  // the if continues after its chain, known later
    OpenIfChain chain;
    chain.head = op;
    chain.owner = op;
    chain.level = st_.blockLevel;
    chain.line = line_;
    chain.text.assign(code_);
    chain.patch.push_back(op);
    chain.standIn = failed_;
    st_.ifChains.push_back(std::move(chain));
    st_.awaiting = Awaiting::kIfBody;
}

// elseifstat -> "else if(" condition ")" body
void StatementCompiler::CompileElseIf(std::string_view rest) {
    OpenIfChain* chain = ContinuableChain(st_);
    if (chain == nullptr) return Fail(kNoIf);
    std::unique_ptr<TagExpre> condition = ControlCondition(rest);
    auto* op = static_cast<TagIf*>(
        Append(std::make_unique<TagIf>(std::move(condition), &in_.Variables().TempVal()),
               KeywordKind::kElseIf, false));
    chain->head->AddElseIf(op);
    chain->owner = op;
    chain->blockDone = false;
    chain->patch.push_back(op);
    st_.awaiting = Awaiting::kIfBody;
}

// elsestat -> "else" body
void StatementCompiler::CompileElse(std::string_view rest) {
    OpenIfChain* chain = ContinuableChain(st_);
    if (chain == nullptr) return Fail(kNoIf);
    if (const char* error = TrailingTextError(rest)) return Fail(error);
    TagOper* op = Append(std::make_unique<TagNull>(), KeywordKind::kElse, false);
    chain->hasElse = true;
    chain->blockDone = false;
    chain->owner = chain->head;
    chain->patch.push_back(op);
    st_.awaiting = Awaiting::kIfBody;
}

void StatementCompiler::CompileLoopStart(std::unique_ptr<TagOper> loop) {
    auto* op = static_cast<TagWhile*>(Append(std::move(loop), KeywordKind::kLoop));
    st_.pendingNext.clear();  // the loop continues after its body, known later
    st_.loops.push_back({op, st_.blockLevel, line_, std::string(code_), failed_});
    st_.awaiting = Awaiting::kLoopBody;
}

// whilestat -> "while(" condition ")" body
void StatementCompiler::CompileWhile(std::string_view rest) {
    std::unique_ptr<TagExpre> condition = ControlCondition(rest);
    CompileLoopStart(
        std::make_unique<TagForWhile>(std::move(condition), &in_.Variables().TempVal()));
}

// forstat -> "for(" part ";" condition ";" part ")" body
//          | "for(" name "in" operand ")" body
void StatementCompiler::CompileFor(std::string_view rest) {
    CompileForHead(rest);
    if (failed_) {
        CompileLoopStart(
            std::make_unique<TagForWhile>(StandInCondition(), &in_.Variables().TempVal()));
    }
}

void StatementCompiler::CompileForHead(std::string_view rest) {
    SplitArgs split = SplitArguments(rest, ';');
    if (!split.error.empty()) return Fail(split.error);
    if (split.args.size() == 1) {
        std::vector<std::string_view> words;
        std::string_view text = split.args[0];
        while (!(text = TrimLeft(text)).empty()) {
            size_t end = 0;
            while (end < text.size() && !IsBlankChar(text[end]))
                ++end;
            words.push_back(text.substr(0, end));
            text.remove_prefix(end);
        }
        if (words.size() != 3 || words[1] != "in" || !IsValidName(words[0])) return Fail(kBadFor);
        TagVar* loopVar = in_.Variables().FindName(words[0]);
        if (loopVar == nullptr) loopVar = &in_.CreateVariable(words[0], Description());
        std::string error;
        TagVar* iterated = CompileOperand(in_, words[2], error);
        if (iterated == nullptr) return Fail(error);
        return CompileLoopStart(std::make_unique<TagForIn>(loopVar, iterated));
    }
    if (split.args.size() > 3) return Fail(kTooManyArgs);
    if (split.args.size() < 3) return Fail(kTooFewArgs);
    std::unique_ptr<TagCalculate> init = CompileForPart(split.args[0]);
    if (init == nullptr) return;
    std::unique_ptr<TagExpre> condition = CompileCondition(split.args[1]);
    if (condition == nullptr) return;
    std::unique_ptr<TagCalculate> step = CompileForPart(split.args[2]);
    if (step == nullptr) return;
    CompileLoopStart(std::make_unique<TagForWhile>(std::move(condition), &in_.Variables().TempVal(),
                                                   std::move(init), std::move(step)));
}

// part -> name ["[" operand "]"] "=" single | increment
std::unique_ptr<TagCalculate> StatementCompiler::CompileForPart(std::string_view text) {
    std::string_view name;
    bool increment = false;
    const bool isIncrement = MatchIncrement(text, name, increment);
    AssignmentForm form;
    if (isIncrement) {
        if (!IsValidName(name) || name.find_first_of(" \t=") != std::string_view::npos) {
            Fail(kBadIncrement);
            return nullptr;
        }
    } else {
        form = MatchAssignment(text);
        if (!form.matched || form.error != nullptr) {
            Fail(form.error != nullptr ? form.error : kSyntax);
            return nullptr;
        }
        name = form.name;
    }
    TagVar* target = in_.Variables().FindName(name);
    if (target == nullptr) target = &in_.CreateVariable(name, Description());
    if (target->IsReadOnly()) {
        Fail(kReadOnlyTarget);
        return nullptr;
    }
    if (isIncrement) {
        return std::make_unique<TagCalculate>(increment ? kOpAdd : kOpSub, target, &in_.PoolInt(1),
                                              target);
    }
    TagVar* key = nullptr;
    if (form.hasKey) {
        std::string error = "下标[]语法错误:";
        if (!HasOperator(form.key)) key = CompileOperand(in_, form.key, error);
        if (key == nullptr) {
            Fail(error);
            return nullptr;
        }
    }
    SingleOperatorResult single = CompileSingleOperator(in_, Trim(form.right), *target, key);
    if (single.status != ShortcutStatus::kCompiled) {
        Fail(single.message);
        return nullptr;
    }
    return std::make_unique<TagCalculate>(single.calculation);
}

// switchstat -> "switch(" operand ")" "{" { casegroup | defaultblock } "}"
void StatementCompiler::CompileSwitch(std::string_view rest) {
    SplitArgs split;
    std::string error;
    TagVar* subject = nullptr;
    if (!ControlArgs(rest, 1, split, error)) {
        Fail(error);
    } else if ((subject = CompileOperand(in_, split.args[0], error)) == nullptr) {
        Fail(error);
    }
    if (subject == nullptr) subject = &in_.PoolInt(0);  // stand-in, see StandInCondition
    auto* op =
        static_cast<TagSwitch*>(Append(std::make_unique<TagSwitch>(subject), KeywordKind::kSwitch));
    st_.pendingNext.clear();  // the switch continues after its block, known later
    OpenSwitch open;
    open.op = op;
    open.level = st_.blockLevel;
    open.line = line_;
    open.text.assign(code_);
    open.standIn = failed_;
    st_.switches.push_back(std::move(open));
    st_.awaiting = Awaiting::kSwitchBrace;
}

// casegroup -> "case(" operand ")" { "case(" operand ")" } block
void StatementCompiler::CompileCase(std::string_view rest) {
    if (st_.switches.empty()) return Fail(kNoSwitch);
    SplitArgs split;
    std::string error;
    TagVar* value = nullptr;
    if (!ControlArgs(rest, 1, split, error)) {
        Fail(error);
    } else if ((value = CompileOperand(in_, split.args[0], error)) == nullptr) {
        Fail(error);
    }
    if (value == nullptr) value = &in_.PoolInt(0);  // stand-in, see StandInCondition
    Append(std::make_unique<TagCase>(value), KeywordKind::kCase);
    st_.switches.back().pendingCases.push_back(value);
    st_.awaiting = Awaiting::kCaseBrace;
}

// defaultblock -> "default()" block
void StatementCompiler::CompileDefault(std::string_view rest) {
    if (st_.switches.empty()) return Fail(kNoSwitch);
    SplitArgs split;
    std::string error;
    if (!ControlArgs(rest, 0, split, error)) return Fail(error);
    OpenSwitch& sw = st_.switches.back();
    if (sw.hasDefault) return Fail("在一个switch块里不允许有多个default语句");
    Append(std::make_unique<TagNull>(), KeywordKind::kDefault);
    sw.hasDefault = true;
    sw.pendingDefault = true;
    st_.awaiting = Awaiting::kDefaultBrace;
}

// "{": the block of what the previous statement awaited.
void StatementCompiler::CompileOpenBrace(std::string_view rest) {
    if (!Trim(rest).empty()) Fail("语法错误: '{'必需单独一行");
    BraceRole role = BraceRole::kOrphan;
    TagOper* owner = nullptr;
    switch (awaited_) {
        case Awaiting::kIfBody:
            role = BraceRole::kIfBlock;
            owner = st_.ifChains.back().owner;
            break;
        case Awaiting::kLoopBody:
            role = BraceRole::kLoopBlock;
            owner = st_.loops.back().loop;
            break;
        case Awaiting::kSwitchBrace:
            role = BraceRole::kSwitchBlock;
            owner = st_.switches.back().op;
            break;
        case Awaiting::kCaseBrace:
        case Awaiting::kDefaultBrace:
            role = BraceRole::kCaseBlock;
            owner = st_.switches.back().op;
            break;
        case Awaiting::kFunctionBody:
            role = BraceRole::kFunctionBody;
            break;
        case Awaiting::kNothing:
            Fail("'{'前面一行必须有相应的流程控制语句");
            break;
    }
    TagOper* op = Append(std::make_unique<TagNull>(), KeywordKind::kOpenBlock);
    op->blockOwner = owner;
    switch (role) {
        case BraceRole::kIfBlock: {
            OpenIfChain& chain = st_.ifChains.back();
            if (chain.hasElse) {
                chain.head->elseTarget = op;
            } else {
                static_cast<TagIf*>(chain.owner)->thenTarget = op;
            }
            break;
        }
        case BraceRole::kLoopBlock:
            st_.loops.back().loop->bodyTarget = op;
            break;
        case BraceRole::kSwitchBlock:
            st_.switches.back().blockOpen = true;
            break;
        case BraceRole::kCaseBlock: {
            OpenSwitch& sw = st_.switches.back();
            for (TagVar* value : sw.pendingCases)
                sw.op->AddCase(value, op);
            sw.pendingCases.clear();
            if (sw.pendingDefault) sw.op->defaultTarget = op;
            sw.pendingDefault = false;
            break;
        }
        case BraceRole::kFunctionBody:
        case BraceRole::kOrphan:
            break;
    }
    st_.braces.push_back({op, role, line_, std::string(code_)});
    ++st_.blockLevel;
}

// "}": closes the innermost "{" and ends what that block belonged to.
void StatementCompiler::CompileCloseBrace(std::string_view rest) {
    if (!Trim(rest).empty()) Fail("语法错误: '}'必需单独一行");
    if (st_.braces.empty()) {
        Fail("找不到匹配的'{'语句");
        Append(std::make_unique<TagEnd>(), KeywordKind::kCloseBlock);
        return;
    }
    const OpenBrace open = std::move(st_.braces.back());
    st_.braces.pop_back();
    --st_.blockLevel;
    TagOper* op = Append(std::make_unique<TagEnd>(), KeywordKind::kCloseBlock);
    op->blockLink = open.op;
    open.op->blockLink = op;
    op->blockOwner = open.op->blockOwner;
    switch (open.role) {
        case BraceRole::kFunctionBody:
            // The end of the function: its last "}" continues nowhere.
            st_.pendingNext.clear();
            if (file_.definingFunction == &in_ && st_.braces.empty()) {
                file_.definingFunction = nullptr;
                if (!file_.openFunctions.empty()) file_.openFunctions.pop_back();
            }
            break;
        case BraceRole::kOrphan:
            Fail("找不到匹配的function语句");
            break;
        case BraceRole::kIfBlock:
            st_.pendingNext.clear();
            EndIfBlock();
            break;
        case BraceRole::kLoopBlock:
            EndLoopBlock();
            break;
        case BraceRole::kSwitchBlock:
            EndSwitchBlock();
            break;
        case BraceRole::kCaseBlock:
            st_.pendingNext.clear();  // a case block continues after the switch
            break;
    }
}

// "break;" and "continue;" refer to the innermost open loop.
void StatementCompiler::CompileBreak(bool isContinue, std::string_view rest) {
    if (const char* error = TrailingTextError(rest)) Fail(error);
    const char kind = isContinue ? KeywordKind::kContinue : KeywordKind::kBreak;
    if (st_.loops.empty()) {
        Fail(isContinue ? "找不到匹配的while语句或for语句" : "找不到匹配的while语句");
        Append(std::make_unique<TagNull>(), kind);  // keeps the operation slot
        return;
    }
    std::unique_ptr<TagOper> op;
    if (isContinue) {
        op = std::make_unique<TagContinue>();
    } else {
        op = std::make_unique<TagBreak>();
    }
    Append(std::move(op), kind)->blockLink = st_.loops.back().loop;
}

// OnDisconn(), Close() and OnSysQuit(): their operation index is the handler
// index the run loop diverts to, an index into the main script's list.
void StatementCompiler::CompileHandler(const TagKeyword& keyword, std::string_view rest) {
    if (in_.IsFunction()) {
        if (keyword.index == kKwOnSysQuit) return Fail("在函数里不可以使用OnSysQuit()语句");
        if (keyword.index == kKwClose) return Fail("在函数里不可以使用Close()语句");
        return Fail("在函数里不可以使用OnDisconn()语句");
    }
    std::vector<TagVar*> cells;
    if (!ArgumentCells(rest, ',', 0, cells)) return;
    if (keyword.index == kKwClose) Warn(kCloseWarning);
    TagOper* op;
    if (keyword.index == kKwOnSysQuit) {
        op = Append(std::make_unique<TagOnSysQuit>(&in_), static_cast<char>(keyword.kind));
        in_.SetQuitHandlerIndex(op->index);
    } else {
        op = Append(std::make_unique<TagClose>(&in_), static_cast<char>(keyword.kind));
        main_.SetDisconnHandlerIndex(op->index);
    }
    op->resultTarget = callTarget_;
    op->resultKey = callKey_;
}

}  // namespace engine
