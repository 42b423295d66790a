// Statements that define instead of run: const, function and #include.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/native_path.h"

#include "engine/compile_state.h"
#include "engine/expression_compiler.h"
#include "engine/expression_tokens.h"
#include "engine/keyword_table.h"
#include "engine/statement_compiler.h"
#include "engine/statement_text.h"
#include "engine/tag_tel_basic.h"

namespace engine {

namespace {

// Shared by several checks below: a missing '=', an empty value and a source that is not a
// constant all report kConstNotConstant.
constexpr char kConstNotConstant[] = "常量定义错误，=号右边必须为常量";
constexpr char kConstComputed[] = "常量定义错误，不能运算";
constexpr char kConstTwice[] = "常量重复定义";
constexpr char kIllegalTarget[] = "常量不可以赋值或者是非法的变量名";
constexpr char kFunctionSyntax[] = "函数定义错误: 语法错";
constexpr char kEmptyArgument[] = "参数不可以为空";

// Deepest nesting of #include: deeper text is refused, so that files that
// include each other under ever new names end.
constexpr int kMaxIncludeDepth = 16;

// Run after IsValidName, so a trimmed name that still holds a space or tab, such as "a b", is
// refused.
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
    // A trailing ';' is dropped and the rest trimmed again, so "5 ;" leaves "5".
    if (!value.empty() && value.back() == ';') value = TrimRight(value.substr(0, value.size() - 1));
    if (value.empty()) return Fail(kConstNotConstant);
    if (!StringsAreClosed(value)) return Fail("语法错误: 字符串没有结束");
    // HasOperator is true for anything but exactly one operand token, so past this check Tokenize
    // yields one token and tokens[0] below exists.
    if (HasOperator(value)) return Fail(kConstComputed);

    const TokenizeResult token = Tokenize(value);
    TagVar* source = nullptr;
    // A name may only copy an existing read-only cell that is not a function, that is another
    // constant; a literal becomes a pooled constant through CompileOperand.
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
    // Redefining with the same type and an equal value only warns: "const N = 5" twice warns,
    // while "const N = 6" after it fails.
    if (TagVar* existing = in_.Variables().FindName(name)) {
        if (existing->Type() != source->Type() || !VarEqual(*existing, *source)) {
            return Fail(kConstTwice);
        }
        return Warn(kConstTwice);
    }
    // The new cell takes a copy of the source's value and is then marked read-only, so later
    // assignments to the name are refused.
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
    // Rejects a second definition of the same function, then a name that matches a built-in
    // keyword at or above kFirstBuiltinKeyword; lower keyword indexes do not block the name.
    if (main_.FindFunction(name) != nullptr) return Fail("函数定义错误: 重复定义");
    const TagKeyword* builtin = FindKeywordByName(name + "(");
    if (builtin != nullptr && builtin->index >= kFirstBuiltinKeyword) {
        return Fail("函数定义错误: 和系统函数重名");
    }
    // The list is everything after the first '('; a trailing ';' is stripped, and the rest must
    // end in ')' so that "f(a, b);" leaves "a, b".
    std::string_view list = TrimRight(rest.substr(paren + 1));
    if (!list.empty() && list.back() == ';') list = TrimRight(list.substr(0, list.size() - 1));
    if (list.empty() || list.back() != ')') return Fail(kFunctionSyntax);
    list.remove_suffix(1);
    std::vector<std::string_view> params;
    // A blank list gives no parameters; otherwise the text is split at every comma, so "a,,b" or
    // "a," yields an empty entry that is refused below, and "x, y" yields "x" and "y".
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

    // The new instance keeps the trimmed statement text and the current file; its compile state
    // waits for the body, and the file records it as the function being defined and pushes this
    // line onto its open functions.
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
    // The function also gets a cell of function type in the main table under its own name.
    main_.Variables().AppendCell().DefineFunction(name, Description(), defined, true);
}

// includestat -> "#include" ( '"' file '"' | "<" file ">" )
void StatementCompiler::CompileInclude(std::string_view rest) {
    if (in_.IsFunction()) return Fail("在函数里不可以使用包含文件语句");
    rest = Trim(rest);
    // The first character picks the closer: '"' pairs with '"', '<' with '>', and anything else
    // leaves no closer and so no end.
    const char open = rest.empty() ? '\0' : rest.front();
    const char close = open == '"' ? '"' : (open == '<' ? '>' : '\0');
    const size_t end = close == '\0' ? std::string_view::npos : rest.find(close, 1);
    // end == 1 means nothing between the delimiters, as in "" or <>; for "lib.bas" the name is
    // lib.bas.
    if (end == std::string_view::npos || end == 1) return Fail("语法错：得不到有效的文件名");
    const std::string name(rest.substr(1, end - 1));
    if (file_.includeDepth >= kMaxIncludeDepth) return Fail("包含文件嵌套太深");
    // The depth is raised only for the nested CompileFile call and lowered again whatever it
    // returns.
    ++file_.includeDepth;
    const int result = main_.CompileFile(line_, name);
    --file_.includeDepth;
    // -1 is an already included file and only warns; -2 is a file that could not be opened.
    if (result == -1) Warn("重复包含文件");
    if (result == -2) {
        failed_ = true;  // reported and counted by the file reader
        WarnIfBesideIncluder(name);
    }
}

// An #include names its file from the working directory. When the file that could not be
// opened stands beside the including file, the author most likely meant that one: say so.
void StatementCompiler::WarnIfBesideIncluder(const std::string& name) {
    const std::string includer = platform::NativePath(CurrentFile());
    const std::string wanted = platform::NativePath(name);
    const size_t slash = includer.rfind('/');
    // Nothing to suggest when the includer has no directory part or the wanted name is absolute.
    // For includer "dir/main.bas" and name "lib.bas" the candidate is "dir/lib.bas".
    if (slash == std::string::npos || wanted.empty() || wanted.front() == '/') return;
    const std::string beside = includer.substr(0, slash + 1) + wanted;
    // Only a file that is readable there earns the warning.
    if (::access(beside.c_str(), R_OK) != 0) return;
    Warn("包含文件按当前工作目录查找; 这个文件在包含它的文件旁边: " + beside);
}

}  // namespace engine
