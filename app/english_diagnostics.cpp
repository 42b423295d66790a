// The English table of the compiler's messages.
#include "app/english_diagnostics.h"

#include "base/run_cfg.h"

namespace app {
namespace {

// One message pair: the compiler's text and what the terminal shows instead.
struct Translation {
    const char* chinese;
    const char* english;
};

// Longer messages first where one begins another.
constexpr Translation kMessages[] = {
    {"语法错误: '{'或'}'必需单独一行", "syntax error: '{' and '}' stand on a line of their own"},
    {"语法错误: 字符串没有结束", "syntax error: the string is not closed"},
    {"语法错误: 缺少操作符", "syntax error: an operator is missing"},
    {"语法错误: 太多的参数", "syntax error: too many arguments"},
    {"语法错误, 表达式为空！", "syntax error: the expression is empty"},
    {"语法错误, 缺少操作符:", "syntax error: an operator is missing:"},
    {"语法错误, 缺少操作符!", "syntax error: an operator is missing"},
    {"语法错误:", "syntax error:"},
    {"语法错误", "syntax error"},
    {"操作符错误: 出现多个操作符", "operator error: several operators in a row"},
    {"不支持的操作符", "unsupported operator"},
    {"表达式中的变量没有预先赋值:", "a variable of the expression is not assigned before:"},
    {"该函数从来没有被调用过, 已被优化", "the function is never called and was left out"},
    {"打不开文件错误", "the file cannot be opened"},
    {"找不到匹配的if语句", "no if( for this else"},
    {"找不到匹配的switch语句", "no switch( for this case"},
    {"for语句语法错误", "syntax error in for("},
    {"操作参数太多", "too many arguments"},
    {"操作参数不够", "too few arguments"},
    {"常量不可以赋值或者是非法的变量名", "a constant cannot be assigned, or the name is no variable name"},
    {"常量不可以赋值", "a constant cannot be assigned"},
    {"自加或自减的变量名不合法", "++ or -- on something that is no variable"},
    {"最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数",
     "Close() may go in a later version: use OnDisconn()"},
    {"最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数",
     "IsSysQuit() may go in a later version: use OnSysQuit()"},
    {"常量定义错误，=号右边必须为常量", "constant definition: the right side of = must be a constant"},
    {"常量定义错误，不能运算", "constant definition: no calculation allowed"},
    {"常量重复定义", "the constant is defined twice"},
    {"函数定义错误: 语法错", "function definition: syntax error"},
    {"参数不可以为空", "an argument is empty"},
    {"没有匹配的括号", "the brackets do not match"},
    {"复杂表达式内暂不支持函数调用", "a call cannot be part of an expression"},
    {"没有可操作的变量.", "nothing to operate on."},
    {"'='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较",
     "'=' as a comparison may go in a later version: compare with '=='"},
    {"非法字符", "illegal character"},
    {"不可辨识的关键字", "unrecognised keyword"},
    {"找不到匹配的起始注释/*", "no /* for this */"},
    {"下标[]语法错误:", "syntax error in []:"},
    {"缺少结束的分号", "the ending ';' is missing (more than one operator)"},
    {"脚本文件不是有效的UTF-8文本", "the script file is not valid UTF-8"},
    {"注释没有结束", "the comment is not closed"},
    {"if语句没有结束", "the if( is not closed"},
    {"while语句没有结束", "the while( is not closed"},
    {"switch语句没有结束", "the switch( is not closed"},
    {"{语句没有相应的}", "the { has no }"},
    {"函数定义没有结束", "the function definition is not closed"},
    {"主脚本里没有return(或Exit(: 运行到最后一句后会从第一句重新开始",
     "the main script has neither return( nor Exit(: after its last statement it starts again at its first"},
};

// Summary pieces are replaced wherever they occur in a line that is not a diagnostic, so the
// numbers between them stay as they were.
constexpr Translation kSummary[] = {
    {"总错误数: ", "errors: "},
    {"; 总警告数: ", "; warnings: "},
    {"; 编译时间: ", "; compile time: "},
    {"秒, 编译结束", " s, compile finished"},
};

// Each search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// rfind(prefix, 0) == 0 is a starts-with test. Only lines beginning [Error], [Warning] or [Note]
// are treated as diagnostics.
std::string EnglishLine(std::string line) {
    const bool diagnostic = line.rfind("[Error]", 0) == 0 || line.rfind("[Warning]", 0) == 0 ||
                            line.rfind("[Note]", 0) == 0;
    if (!diagnostic) {
        for (const Translation& t : kSummary) ReplaceAll(line, t.chinese, t.english);
        return line;
    }
    // The message starts after the first "): ". A diagnostic without it is returned unchanged,
    // including its "(行数:" location.
    const size_t close = line.find("): ");
    if (close == std::string::npos) return line;
    const size_t message = close + 3;
    // The first entry that is a prefix of the message wins, and anything after it, such as a
    // variable name after a colon, is kept. This is why longer entries come first: "语法错误: 字符串没有结束"
    // must match before "语法错误:".
    for (const Translation& t : kMessages) {
        const std::string_view chinese = t.chinese;
        if (line.compare(message, chinese.size(), chinese) != 0) continue;
        line.replace(message, chinese.size(), t.english);
        break;
    }
    // The location is put into English after the message, and at every place it occurs in the
    // line.
    ReplaceAll(line, "(行数:", "(line ");
    return line;
}

}  // namespace

// Splits on '\n' and keeps each newline, so a trailing newline survives: for "a\n" the loop ends
// with start == size. Empty input gives empty output, and a '\r' stays part of its line.
std::string EnglishDiagnostics(std::string_view diagnostics) {
    std::string out;
    size_t start = 0;
    while (start < diagnostics.size()) {
        size_t end = diagnostics.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = diagnostics.size();
        out += EnglishLine(std::string(diagnostics.substr(start, end - start)));
        if (!last) out += '\n';
        start = end + 1;
    }
    return out;
}

// An explicit --lang wins: "en" is English, "zh" is not. Only when --lang is absent is
// LANGUAGE_TYPE read from the run configuration, with "" as its default.
bool EnglishAtTerminal(const std::string& lang) {
    if (lang == "en") return true;
    if (!lang.empty()) return false;
    const std::string type = base::RunKeyText("LANGUAGE_TYPE", "");
    return type == "ENGLISH" || type == "English" || type == "english" || type == "1";
}

}  // namespace app
