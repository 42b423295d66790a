// Statements that define instead of run: const, function and #include; and
// the end of a compile (unclosed structures, uncalled functions, summary).
#include <algorithm>
#include <cstdio>
#include <string>

#include "engine/compile_state.h"
#include "engine/expression_compiler.h"
#include "engine/expression_tokens.h"
#include "engine/keyword_table.h"
#include "engine/operator_alert.h"
#include "engine/statement_compiler.h"
#include "engine/statement_text.h"
#include "engine/sys_timers.h"
#include "engine/tag_tel_basic.h"
#include "platform/clock.h"

namespace engine {

namespace {

constexpr char kConstNotConstant[] = "常量定义错误，=号右边必须为常量";
constexpr char kConstComputed[] = "常量定义错误，不能运算";
constexpr char kConstTwice[] = "常量重复定义";
constexpr char kIllegalTarget[] = "常量不可以赋值或者是非法的变量名";
constexpr char kFunctionSyntax[] = "函数定义错误: 语法错";
constexpr char kEmptyArgument[] = "参数不可以为空";
constexpr char kUncalled[] = "该函数从来没有被调用过, 已被优化";

// Deepest nesting of #include: deeper text is refused, so that files that
// include each other under ever new names end.
constexpr int kMaxIncludeDepth = 16;

bool HasBlank(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

}  // namespace

// conststat -> "const" name "=" (literal | constant) [";"]
void StatementCompiler::CompileConst(std::string_view rest) {
    rest = Trim(rest);
    const size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return Fail(kConstNotConstant);
    const std::string_view name = Trim(rest.substr(0, eq));
    if (!IsValidName(name) || HasBlank(name)) return Fail(kIllegalTarget);
    std::string_view value = Trim(rest.substr(eq + 1));
    if (!value.empty() && value.back() == ';') value = TrimRight(value.substr(0, value.size() - 1));
    if (value.empty()) return Fail(kConstNotConstant);
    if (!StringsAreClosed(value)) return Fail("语法错误: 字符串没有结束");
    if (HasOperator(value)) return Fail(kConstComputed);

    const TokenizeResult token = Tokenize(value);
    TagVar* source = nullptr;
    if (token.tokens[0].form == OperandForm::kName) {
        source = in_.Variables().FindName(token.tokens[0].text);
        if (source == nullptr || !source->IsReadOnly() || source->Type() == kTypeFunction) {
            return Fail(kConstNotConstant);
        }
    } else {
        std::string error;
        source = CompileOperand(in_, value, error);
        if (source == nullptr) return Fail(error);
    }
    if (TagVar* existing = in_.Variables().FindName(name)) {
        if (existing->Type() != source->Type() || !VarEqual(*existing, *source)) {
            return Fail(kConstTwice);
        }
        return Warn(kConstTwice);
    }
    TagVar& cell = in_.Variables().AppendCell();
    cell.Assign(*source);
    cell.SetName(name);
    cell.SetDescription(Description());
    cell.SetReadOnly(true);
}

// funcdef -> "function" name "(" [ param { "," param } ] ")"
void StatementCompiler::CompileFunction(std::string_view rest) {
    if (in_.IsFunction()) return Fail("函数定义错误: 不可以嵌套定义函数");
    rest = Trim(rest);
    const size_t paren = rest.find('(');
    if (paren == std::string_view::npos) return Fail(kFunctionSyntax);
    const std::string name(Trim(rest.substr(0, paren)));
    if (!IsValidName(name) || HasBlank(name)) return Fail(kFunctionSyntax);
    if (main_.FindFunction(name) != nullptr) return Fail("函数定义错误: 重复定义");
    const TagKeyword* builtin = FindKeywordByName(name + "(");
    if (builtin != nullptr && builtin->index >= kFirstBuiltinKeyword) {
        return Fail("函数定义错误: 和系统函数重名");
    }
    std::string_view list = TrimRight(rest.substr(paren + 1));
    if (!list.empty() && list.back() == ';') list = TrimRight(list.substr(0, list.size() - 1));
    if (list.empty() || list.back() != ')') return Fail(kFunctionSyntax);
    list.remove_suffix(1);
    std::vector<std::string_view> params;
    if (!Trim(list).empty()) {
        size_t start = 0;
        for (;;) {
            const size_t comma = list.find(',', start);
            params.push_back(Trim(list.substr(start, comma - start)));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    const bool emptyParam =
        std::any_of(params.begin(), params.end(), [](std::string_view p) { return p.empty(); });
    if (emptyParam || params.size() > kMaxArguments) return Fail(kEmptyArgument);

    auto function =
        std::make_unique<TagTelBasic>(main_, name, std::string(Trim(raw_)), CurrentFile());
    function->compile_ = std::make_unique<CompileState>();
    function->compile_->definitionLine = line_;
    function->compile_->awaiting = Awaiting::kFunctionBody;
    TagTelBasic* defined = function.get();
    main_.functions_.push_back(std::move(function));
    file_.definingFunction = defined;
    file_.openFunctions.push_back(line_);

    for (std::string_view param : params) {
        if (!IsValidName(param) || HasBlank(param)) Fail("函数定义错误: 参数名不合法");
        defined->Variables().AddParameter(param);
    }
    if (main_.Variables().FindOwn(name) != nullptr) {
        return Fail("函数定义错误: 函数名已经被定义为变量或常量");
    }
    main_.Variables().AppendCell().DefineFunction(name, Description(), defined, true);
}

// includestat -> "#include" ( '"' file '"' | "<" file ">" )
void StatementCompiler::CompileInclude(std::string_view rest) {
    if (in_.IsFunction()) return Fail("在函数里不可以使用包含文件语句");
    rest = Trim(rest);
    const char open = rest.empty() ? '\0' : rest.front();
    const char close = open == '"' ? '"' : (open == '<' ? '>' : '\0');
    const size_t end = close == '\0' ? std::string_view::npos : rest.find(close, 1);
    if (end == std::string_view::npos || end == 1) return Fail("语法错：得不到有效的文件名");
    const std::string name(rest.substr(1, end - 1));
    if (file_.includeDepth >= kMaxIncludeDepth) return Fail("包含文件嵌套太深");
    ++file_.includeDepth;
    const int result = main_.CompileFile(line_, name);
    --file_.includeDepth;
    if (result == -1) Warn("重复包含文件");
    if (result == -2) failed_ = true;  // reported and counted by the file reader
}

// ---- the end of a compile

namespace {

void ReportOpen(TagTelBasic& main, int lastLine, const char* format, int line,
                const std::string& text) {
    char message[96];
    std::snprintf(message, sizeof message, format, line);
    StatementCompiler::WriteDiagnostic(main, main.FileName(), lastLine, false, message, text);
}

}  // namespace

void StatementCompiler::FinishCompile(TagTelBasic& main, int lastLine, uint32_t startTick) {
    CompileState& file = *main.compile_;
    std::vector<TagTelBasic*> instances{&main};
    for (auto& function : main.functions_)
        instances.push_back(function.get());

    // Every structure still open at the end of the file is one error.
    for (TagTelBasic* instance : instances) {
        for (const OpenIfChain& chain : instance->compile_->ifChains) {
            if (!chain.blockDone) {
                ReportOpen(main, lastLine, "if语句没有结束 (行数:%d)", chain.line, chain.text);
            }
        }
    }
    for (TagTelBasic* instance : instances) {
        for (const OpenLoop& loop : instance->compile_->loops)
            ReportOpen(main, lastLine, "while语句没有结束 (行数:%d)", loop.line, loop.text);
    }
    for (TagTelBasic* instance : instances) {
        for (const OpenSwitch& sw : instance->compile_->switches)
            ReportOpen(main, lastLine, "switch语句没有结束 (行数:%d)", sw.line, sw.text);
    }
    for (TagTelBasic* instance : instances) {
        for (const OpenBrace& brace : instance->compile_->braces)
            ReportOpen(main, lastLine, "{语句没有相应的} (行数:%d)", brace.line, brace.text);
    }
    for (const OpenComment& comment : file.comments)
        WriteDiagnostic(main, comment.file, comment.line, false, "注释没有结束", comment.text);
    if (file.definingFunction != nullptr && !file.openFunctions.empty()) {
        ReportOpen(main, lastLine, "函数定义没有结束 (行数:%d)", file.openFunctions.back(),
                   file.definingFunction->definitionText_);
    }

    // Functions that nothing refers to are dropped, and with them their
    // references to others, until a pass drops nothing.
    while (main.removeUncalled_) {
        std::vector<TagTelBasic*> uncalled;
        for (auto& function : main.functions_) {
            const auto& callers = function->compile_->callers;
            const bool called = std::any_of(callers.begin(), callers.end(),
                                            [](const auto& c) { return c.second > 0; });
            if (!called) uncalled.push_back(function.get());
        }
        if (uncalled.empty()) break;
        for (TagTelBasic* function : uncalled) {
            const auto& ops = function->operations_;
            const int line = !ops.empty() && ops.front()->kind == '{'
                                 ? ops.front()->sourceLine - 1
                                 : function->compile_->definitionLine;
            WriteDiagnostic(main, function->fileName_, line, true, kUncalled,
                            function->definitionText_);
        }
        for (TagTelBasic* function : uncalled) {
            for (auto& other : main.functions_) {
                auto& callers = other->compile_->callers;
                std::erase_if(callers,
                              [function](const auto& c) { return c.first == function->name_; });
            }
            // A timer this function's StartTimer( made outlives it.
            if (main.timers_) main.timers_->Reassign(function, &main);
            // The function's cell stays, referring to no function any more.
            if (TagVar* cell = main.variables_->FindOwn(function->name_)) {
                if (cell->Type() == kTypeFunction && cell->Function() == function) {
                    const std::string name = function->name_;
                    const std::string description = cell->Description() ? cell->Description() : "";
                    cell->DefineFunction(name, description.empty() ? nullptr : description.c_str(),
                                         nullptr, true);
                }
            }
        }
        std::erase_if(main.functions_, [&uncalled](const std::unique_ptr<TagTelBasic>& f) {
            return std::find(uncalled.begin(), uncalled.end(), f.get()) != uncalled.end();
        });
    }

    const int errors = main.errorCount_;
    const int warnings = main.warningCount_;
    std::string summary;
    if (errors > 0 || (warnings > 0 && main.loadMode_ == 0)) {
        const double seconds = static_cast<uint32_t>(platform::TickCount() - startTick) / 1000.0;
        char counts[160];
        std::snprintf(counts, sizeof counts, "总错误数: %d; 总警告数: %d; 编译时间: %.3f秒", errors,
                      warnings, seconds);
        summary = main.fileName_ + ": " + counts + ", " + "编译结束";
        AppendDiagnostics(main, "\n" + summary + "\n");
    }
    if (file.diagnosticsFile != nullptr) {
        std::fclose(file.diagnosticsFile);
        file.diagnosticsFile = nullptr;
    }
    if (errors > 0 && !main.IsNested()) {
        char name[32];
        std::snprintf(name, sizeof name, "errmsg%d.txt", main.lineNo_);
        char hint[96];
        std::snprintf(hint, sizeof hint, "编译结束, 请参看错误日志errmsg%d.txt", main.lineNo_);
        RaiseOperatorAlert({"出错了", summary + ",\r" + hint, name});
    }
}

}  // namespace engine
