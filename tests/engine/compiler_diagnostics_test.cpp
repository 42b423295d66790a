// The diagnostics file of the statement compiler: small scripts and the exact
// "errmsg0.txt" each one produces (the compile time of the summary masked).
#include <gtest/gtest.h>

#include "compiler_fixture.h"

namespace {

struct DiagnosticsCase {
    const char* name;
    const char* script;
    std::string expected;  // the diagnostics without the summary
    int errors;
    int warnings;
};

class CompilerDiagnostics : public CompilerTest {};

std::string Repeat(const std::string& text, int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += text;
    return out;
}

TEST_F(CompilerDiagnostics, ScriptsGiveExactlyTheirDiagnostics) {
    ReplaceBuiltin("Play(", nullptr);  // a built-in this build does not have
    const std::string fortyOne = "Assert(" + Repeat("1,", 40) + "1)";
    const DiagnosticsCase cases[] = {
        {"three physical lines make one statement", "x = 1 + \\\n 2 \\\n * 3\n",
         "[Error]a.kvs(3): 缺少结束的分号, x = 1 +  2  * 3\n", 1, 0},
        {"a semicolon ends an assignment of several operators",
         "a = 1\nb = 2\nc = 3\nx = a + b * c\ny = a + b * c;\nz = a + b\n",
         "[Error]a.kvs(4): 缺少结束的分号, x = a + b * c\n", 1, 0},
        {"a built-in missing from the build, and a name without its bracket",
         "f = 1\nPlay (f)\nPlay f\n",
         "[Error]a.kvs(2): 不可辨识的关键字, Play (f)\n"
         "[Note]a.kvs(2): Play( is not available in this build\n"
         "[Error]a.kvs(3): 不可辨识的关键字, Play f\n",
         2, 0},
        {"return and break need their brackets and semicolon",
         "x = 1\nwhile(x)\n{\nbreak\n}\nreturn x\n",
         "[Error]a.kvs(4): 不可辨识的关键字, break\n[Error]a.kvs(6): 不可辨识的关键字, return x\n",
         2, 0},
        {"a function is known only after its definition", "f(1)\nfunction f(a)\n{\n}\n",
         "[Error]a.kvs(1): 不可辨识的关键字, f(1)\n"
         "[Warning]a.kvs(2): 该函数从来没有被调用过, 已被优化, function f(a)\n",
         1, 1},
        {"a function called only by an uncalled one goes too",
         "function g()\n{\n}\nfunction f()\n{\ng()\n}\n",
         "[Warning]a.kvs(4): 该函数从来没有被调用过, 已被优化, function f()\n"
         "[Warning]a.kvs(1): 该函数从来没有被调用过, 已被优化, function g()\n",
         0, 2},
        {"constants defined twice and assigned", "const N = 5\nconst N = 5\nconst N = 6\nN = 7\n",
         "[Warning]a.kvs(2): 常量重复定义, const N = 5\n"
         "[Error]a.kvs(3): 常量重复定义, const N = 6\n"
         "[Error]a.kvs(4): 常量不可以赋值, N = 7\n",
         2, 1},
        {"a constant takes a literal or a constant",
         "v = 1\nconst A = v\nconst B = 1 + 2\nconst C = \"x\"\nconst D = C\n",
         "[Error]a.kvs(2): 常量定义错误，=号右边必须为常量, const A = v\n"
         "[Error]a.kvs(3): 常量定义错误，不能运算, const B = 1 + 2\n",
         2, 0},
        {"code after a block comment on its line is lost",
         "/* c */ x = 1;\nx = 1; /* c */ y = 2;\nz = y\n",
         "[Error]a.kvs(3): 表达式中的变量没有预先赋值:y, z = y\n", 1, 0},
        {"block comments over lines, and a stray end of comment",
         "*/ x = 1\ny = x /* open\nz = 2\n*/ w = 3\nq = /* c */ 4;\n",
         "[Error]a.kvs(1): 找不到匹配的起始注释/*, */ x = 1\n"
         "[Error]a.kvs(5): 语法错误, q =\n",
         1, 0},
        {"a block comment open at the end", "x = 1 /* open\ny = 2\n",
         "[Error]a.kvs(1): 注释没有结束, x = 1 /* open\n", 1, 0},
        {"structures open at the end", "if(1)\n{\nx = 1\nwhile(1)\n{\n",
         "[Error]a.kvs(5): if语句没有结束 (行数:1), if(1)\n"
         "[Error]a.kvs(5): while语句没有结束 (行数:4), while(1)\n"
         "[Error]a.kvs(5): {语句没有相应的} (行数:2), {\n"
         "[Error]a.kvs(5): {语句没有相应的} (行数:5), {\n",
         4, 0},
        {"a switch and a function open at the end", "function f()\n{\nswitch(1)\n",
         "[Error]a.kvs(3): switch语句没有结束 (行数:3), switch(1)\n"
         "[Error]a.kvs(3): {语句没有相应的} (行数:2), {\n"
         "[Error]a.kvs(3): 函数定义没有结束 (行数:1), function f()\n"
         "[Warning]a.kvs(1): 该函数从来没有被调用过, 已被优化, function f()\n",
         3, 1},
        {"a chain whose block ends the file is closed", "if(1)\n{\n}\n", "", 0, 0},
        {"a brace-less if as the body of an if", "x = 1\nif(x)\nif(x)\n{\n}\n",
         "[Error]a.kvs(3): 前面缺少'{'语句, if(x)\n", 1, 0},
        {"else after the statement that follows the block",
         "x = 1\nif(x)\n{\n}\ny = 2\nelse\n{\n}\n",
         "[Error]a.kvs(6): 找不到匹配的if语句, else\n"
         "[Error]a.kvs(7): '{'前面一行必须有相应的流程控制语句, {\n"
         "[Error]a.kvs(8): 找不到匹配的function语句, }\n",
         3, 0},
        {"what a switch block may hold",
         "x = 1\nswitch(x)\n{\ny = 2\ncase(1)\n{\n}\ndefault()\n{\n}\ndefault()\n{\n}\n}\n",
         "[Error]a.kvs(4): 在一个switch块里只能有case和default语句, y = 2\n"
         "[Error]a.kvs(11): 在一个switch块里不允许有多个default语句, default()\n"
         "[Error]a.kvs(12): '{'前面一行必须有相应的流程控制语句, {\n"
         "[Error]a.kvs(13): 找不到匹配的function语句, }\n",
         4, 0},
        {"switch and default need a brace next", "switch(1)\nx = 1\n",
         "[Error]a.kvs(2): 前面缺少'{'语句, x = 1\n", 1, 0},
        {"case and default need an open switch", "case(1)\ndefault()\n",
         "[Error]a.kvs(1): 找不到匹配的switch语句, case(1)\n"
         "[Error]a.kvs(2): 找不到匹配的switch语句, default()\n",
         2, 0},
        {"break and continue outside loops", "break;\ncontinue;\n",
         "[Error]a.kvs(1): 找不到匹配的while语句, break;\n"
         "[Error]a.kvs(2): 找不到匹配的while语句或for语句, continue;\n",
         2, 0},
        {"braces stand alone", "x = 1\nif(x)\n{ y = 1\n}\nz = {\nif(x)\n{\n} x\n",
         "[Error]a.kvs(3): 语法错误: '{'必需单独一行, { y = 1\n"
         "[Error]a.kvs(5): 语法错误: '{'或'}'必需单独一行, z = {\n"
         "[Error]a.kvs(8): 语法错误: '}'必需单独一行, } x\n",
         3, 0},
        {"a closing brace without its opening one", "}\n",
         "[Error]a.kvs(1): 找不到匹配的'{'语句, }\n", 1, 0},
        {"function definitions that fail",
         "function f\nfunction Play(a)\nfunction g(a,)\nfunction h(1a)\n{\n}\n"
         "x = 1\nfunction x()\n{\n}\n",
         "[Error]a.kvs(1): 函数定义错误: 语法错, function f\n"
         "[Error]a.kvs(2): 函数定义错误: 和系统函数重名, function Play(a)\n"
         "[Error]a.kvs(3): 参数不可以为空, function g(a,)\n"
         "[Error]a.kvs(4): 函数定义错误: 参数名不合法, function h(1a)\n"
         "[Error]a.kvs(8): 函数定义错误: 函数名已经被定义为变量或常量, function x()\n"
         "[Warning]a.kvs(4): 该函数从来没有被调用过, 已被优化, function h(1a)\n"
         "[Warning]a.kvs(8): 该函数从来没有被调用过, 已被优化, function x()\n",
         5, 2},
        {"a function defined twice", "function f()\n{\n}\nfunction f()\nf()\n",
         "[Error]a.kvs(4): 函数定义错误: 重复定义, function f()\n", 1, 0},
        {"what a function body may not hold",
         "function f()\n{\n#include \"b.kvs\"\nOnSysQuit()\nOnDisconn()\nClose()\n"
         "function g()\n}\nf()\n",
         "[Error]a.kvs(3): 在函数里不可以使用包含文件语句, #include \"b.kvs\"\n"
         "[Error]a.kvs(4): 在函数里不可以使用OnSysQuit()语句, OnSysQuit()\n"
         "[Error]a.kvs(5): 在函数里不可以使用OnDisconn()语句, OnDisconn()\n"
         "[Error]a.kvs(6): 在函数里不可以使用Close()语句, Close()\n"
         "[Error]a.kvs(7): 函数定义错误: 不可以嵌套定义函数, function g()\n",
         5, 0},
        {"arguments of a built-in",
         "Assert(1, 2)\nAssert()\nAssert(1\nAssert(\"abc)\nAssert(1 + {)\nAssert(,)\n"
         "Assert(nosuch)\nAssert(1 +)\n",
         "[Error]a.kvs(1): 操作参数太多, Assert(1, 2)\n"
         "[Error]a.kvs(2): 操作参数不够, Assert()\n"
         "[Error]a.kvs(3): 参数不可以为空, Assert(1\n"
         "[Error]a.kvs(4): 语法错误: 字符串没有结束, Assert(\"abc)\n"
         "[Error]a.kvs(5): 语法错误: '{'或'}'必需单独一行, Assert(1 + {)\n"
         "[Error]a.kvs(6): 参数不可以为空, Assert(,)\n"
         "[Error]a.kvs(7): 表达式中的变量没有预先赋值:nosuch, Assert(nosuch)\n"
         "[Error]a.kvs(8): 没有可操作的变量., Assert(1 +)\n",
         8, 0},
        {"more than forty arguments", fortyOne.c_str(),
         "[Error]a.kvs(1): 语法错误: 太多的参数, " + fortyOne + "\n", 1, 0},
        {"statements kept only for compatibility", "x = 0\nIsSysQuit(x)\nClose()\n",
         "[Warning]a.kvs(2): 最好不要使用将来可能不支持的IsSysQuit()函数, 请使用OnSysQuit()函数, "
         "IsSysQuit(x)\n"
         "[Warning]a.kvs(3): 最好不要使用将来可能不支持的Close()函数, 请使用OnDisconn()函数, "
         "Close()\n",
         0, 2},
        {"assignment targets and right sides",
         "5++\n\"a\" = 1\na[1 = 2\nm = 0\nm[m+1] = 5\nx = \"abc\n_lineNo = 1\nx = 1 2\n"
         "if(x = 1)\n{\n}\n",
         "[Error]a.kvs(1): 自加或自减的变量名不合法, 5++\n"
         "[Error]a.kvs(2): 常量不可以赋值或者是非法的变量名, \"a\" = 1\n"
         "[Error]a.kvs(3): 下标[]语法错误:, a[1 = 2\n"
         "[Error]a.kvs(5): 下标[]语法错误:, m[m+1] = 5\n"
         "[Error]a.kvs(6): 语法错误: 字符串没有结束, x = \"abc\n"
         "[Error]a.kvs(7): 常量不可以赋值, _lineNo = 1\n"
         "[Error]a.kvs(8): 语法错误: 缺少操作符, x = 1 2\n"
         "[Warning]a.kvs(9): '='比较将来可能不再支持, 在表达式中最好使用'=='表示等于比较, "
         "if(x = 1)\n",
         7, 1},
        {"user function calls count their arguments",
         "function f(a, b)\n{\n}\nf(1)\nf(1,2,3)\nf(1,2)\nx = 1\nx(1)\n",
         "[Error]a.kvs(4): 操作参数不够, f(1)\n[Error]a.kvs(5): 操作参数太多, f(1,2,3)\n", 2, 0},
        {"the parts of for",
         "for(i = 0; i < 3)\nfor(a b c)\nfor(i = 0; i < 3; i = i + 1 + 2)\nfor(k in nosuch)\n",
         "[Error]a.kvs(1): 操作参数不够, for(i = 0; i < 3)\n"
         "[Error]a.kvs(2): for语句语法错误, for(a b c)\n"
         "[Error]a.kvs(3): 操作符错误: 出现多个操作符, for(i = 0; i < 3; i = i + 1 + 2)\n"
         "[Error]a.kvs(4): 表达式中的变量没有预先赋值:nosuch, for(k in nosuch)\n",
         4, 0},
        {"an else with something behind it", "if(1)\n{\n}\nelse x\n",
         "[Error]a.kvs(4): 语法错误, else x\n", 1, 0},
    };
    for (const DiagnosticsCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto instance = Compile(c.script);
        std::string expected = c.expected;
        if (c.errors > 0 || c.warnings > 0) expected += Summary(c.errors, c.warnings);
        EXPECT_EQ(Diagnostics(), expected);
        EXPECT_EQ(instance->ErrorCount(), c.errors);
        EXPECT_EQ(instance->WarningCount(), c.warnings);
        EXPECT_EQ(instance->InitRet(), c.errors > 0 ? -2 : 0);
        EXPECT_EQ(WithoutTime(instance->Diagnostics()), expected);
    }
}

TEST_F(CompilerDiagnostics, IncludedFilesReportUnderTheirOwnNames) {
    WriteAll("b.kvs", "q = 1\nr = nosuch\n");
    auto instance = Compile(
        "#include \"b.kvs\"\n#include \"b.kvs\"\n#include <c.kvs>\n#include \"\"\n#include b.kvs\n"
        "s = q\n");
    EXPECT_EQ(Diagnostics(),
              "[Error]b.kvs(2): 表达式中的变量没有预先赋值:nosuch, r = nosuch\n"
              "[Warning]a.kvs(2): 重复包含文件, #include \"b.kvs\"\n"
              "[Error]a.kvs(3): 打不开文件错误, c.kvs\n"
              "[Error]a.kvs(4): 语法错：得不到有效的文件名, #include \"\"\n"
              "[Error]a.kvs(5): 语法错：得不到有效的文件名, #include b.kvs\n" +
                  Summary(4, 1));
    EXPECT_EQ(instance->IncludedFiles(), (std::vector<std::string>{"a.kvs", "b.kvs"}));
    // One box for the missing file, one for the failed compile.
    ASSERT_EQ(alerts_.size(), 2u);
    EXPECT_EQ(alerts_[0].title, "出错了");
    EXPECT_EQ(alerts_[0].text, "   3: c.kvs,\r打不开文件错误");
    EXPECT_EQ(WithoutTime(alerts_[1].text),
              "a.kvs: 总错误数: 4; 总警告数: 1; 编译时间: T秒, 编译结束,\r"
              "编译结束, 请参看错误日志errmsg0.txt");
    EXPECT_EQ(alerts_[1].file, "errmsg0.txt");
}

TEST_F(CompilerDiagnostics, UnreadableMainFileIsOneError) {
    auto instance = CompileFileOnly("missing.kvs");
    EXPECT_EQ(Diagnostics(), "[Error]missing.kvs(0): 打不开文件错误, missing.kvs\n" +
                                 Summary(1, 0, "missing.kvs"));
    EXPECT_EQ(instance->InitRet(), -2);
    ASSERT_EQ(alerts_.size(), 2u);
    EXPECT_EQ(alerts_[0].text, "   0: missing.kvs,\r打不开文件错误");
}

TEST_F(CompilerDiagnostics, ACleanCompileWritesNothingAndShowsNothing) {
    WriteAll("errmsg0.txt", "left from an earlier compile");
    auto instance = Compile("x = 1\n");
    EXPECT_EQ(instance->InitRet(), 0);
    EXPECT_FALSE(Exists("errmsg0.txt"));
    EXPECT_TRUE(alerts_.empty());
}

TEST_F(CompilerDiagnostics, LoadModeOneCountsWarningsWithoutWritingThem) {
    auto instance = Compile("const N = 1\nconst N = 1\n", 1);
    EXPECT_EQ(instance->WarningCount(), 1);
    EXPECT_EQ(instance->InitRet(), 0);
    EXPECT_FALSE(Exists("errmsg0.txt"));

    auto failing = Compile("const N = 1\nconst N = 1\nx = nosuch\n", 1);
    EXPECT_EQ(Diagnostics(),
              "[Error]a.kvs(3): 表达式中的变量没有预先赋值:nosuch, x = nosuch\n" + Summary(1, 1));
}

TEST_F(CompilerDiagnostics, ExternalFunctionsCheckTheirArgumentCount) {
    engine::InstanceSetup setup;
    setup.scriptFile = "a.kvs";
    setup.channel = &channel_;
    engine::TagTelBasic instance(setup, engine::TagTelBasic::NoCompile{});
    instance.DeclareExternalFunction("MyExt", 2);
    instance.DeclareExternalFunction("AnyExt", -1);
    EXPECT_LT(instance.CompileLine("MyExt(1)", 1), 0);
    EXPECT_LT(instance.CompileLine("MyExt(1, 2, 3)", 2), 0);
    EXPECT_EQ(instance.CompileLine("MyExt(1, 2)", 3), 0);
    EXPECT_EQ(instance.CompileLine("AnyExt(1, 2, 3)", 4), 0);
    EXPECT_EQ(ReadAll("errmsg0.txt"),
              "[Error]a.kvs(1): 操作参数不够, MyExt(1)\n"
              "[Error]a.kvs(2): 操作参数太多, MyExt(1, 2, 3)\n");
    EXPECT_EQ(instance.Operations().size(), 2u);
}

}  // namespace
