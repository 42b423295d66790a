// The diagnostics file of the statement compiler: small scripts and the exact
// "errmsg0.txt" each one produces (the compile time of the summary masked).
// Whole scripts whose diagnostics say it all are golden scripts under
// tests/scripts/diagnostics/; here are the cases that need the fixture: a
// built-in taken out of the build, an error written but not counted, a
// compile that writes nothing, included files, alerts and load modes.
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

TEST_F(CompilerDiagnostics, ScriptsGiveExactlyTheirDiagnostics) {
    ReplaceBuiltin("Play(", nullptr);  // a built-in this build does not have
    const DiagnosticsCase cases[] = {
        {"a built-in missing from the build, and a name without its bracket",
         "f = 1\nPlay (f)\nPlay f\n",
         "[Error]a.kvs(2): 不可辨识的关键字, Play (f)\n"
         "[Note]a.kvs(2): Play( is not available in this build\n"
         "[Error]a.kvs(3): 不可辨识的关键字, Play f\n",
         2, 0},
        {"block comments over lines, and a stray end of comment",
         "*/ x = 1\ny = x /* open\nz = 2\n*/ w = 3\nq = /* c */ 4;\n",
         "[Error]a.kvs(1): 找不到匹配的起始注释/*, */ x = 1\n"
         "[Error]a.kvs(5): 语法错误, q =\n",
         1, 0},
        {"a chain whose block ends the file is closed", "if(1)\n{\n}\n", "", 0, 0},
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
