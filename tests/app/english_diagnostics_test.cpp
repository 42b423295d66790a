// Diagnostics in English at the terminal: the messages and the summary are put into
// English, the statement text and unknown messages stay, and errmsg%d.txt keeps the
// compiler's text.
#include <cstdio>
#include <string>

#include "app/english_diagnostics.h"
#include "temp_dir.h"

namespace {

// Only the message part is translated. The Note, which has no Chinese, passes through as it is,
// and a matching phrase inside the quoted statement text stays Chinese.
TEST(EnglishDiagnostics, MessagesAndSummaryBecomeEnglish) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"[Error]a.kvs(2): 缺少结束的分号, x = a + b + c",
         "[Error]a.kvs(2): the ending ';' is missing (more than one operator), x = a + b + c"},
        {"[Error]a.kvs(3): 表达式中的变量没有预先赋值:n, Int(n, n)",
         "[Error]a.kvs(3): a variable of the expression is not assigned before:n, Int(n, n)"},
        {"[Error]a.kvs(9): 语法错误: 字符串没有结束, Print(\"x)",
         "[Error]a.kvs(9): syntax error: the string is not closed, Print(\"x)"},
        {"[Error]a.kvs(5): if语句没有结束 (行数:2), if(1)", "[Error]a.kvs(5): the if( is not closed (line 2), if(1)"},
        {"[Note]a.kvs(4): did you mean `Play(`?", "[Note]a.kvs(4): did you mean `Play(`?"},
        // A message in the statement text is the script's, not the compiler's.
        {"[Error]a.kvs(1): 不可辨识的关键字, x(\"不可辨识的关键字\")",
         "[Error]a.kvs(1): unrecognised keyword, x(\"不可辨识的关键字\")"},
        {"a.kvs: 总错误数: 2; 总警告数: 0; 编译时间: 0.016秒, 编译结束",
         "a.kvs: errors: 2; warnings: 0; compile time: 0.016 s, compile finished"},
    };
    for (const Case& c : cases) EXPECT_EQ(app::EnglishDiagnostics(c.in), c.out) << c.in;
    // A multi-line input keeps its blank line and the unmatched "end" line just as they are.
    EXPECT_EQ(app::EnglishDiagnostics("[Error]a.kvs(1): 不可辨识的关键字, q\n\nend\n"),
              "[Error]a.kvs(1): unrecognised keyword, q\n\nend\n");
}

class EnglishCheckTest : public TempDirTest {};

TEST_F(EnglishCheckTest, CheckInEnglishLeavesTheDiagnosticsFileAlone) {
    WriteAll("s.kvs", "x = 1\ny = x + x + x\nreturn(0)\n");
    std::string out;
    std::FILE* pipe = ::popen(("'" WINDRELLE_BINARY "' check s.kvs --lang en 2>&1"), "r");
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    EXPECT_NE(::pclose(pipe), 0);
    EXPECT_NE(out.find("[Error]s.kvs(2): the ending ';' is missing"), std::string::npos) << out;
    EXPECT_NE(out.find("errors: 1; warnings: 0"), std::string::npos) << out;
    // Chinese text in GBK or UTF-8 uses bytes above 0x7F, which are negative where char is signed,
    // so no negative byte means no Chinese is left.
    for (char c : out) EXPECT_GE(c, 0) << "no Chinese is left:\n" << out;
    // The diagnostics file keeps the compiler's GBK text while the terminal shows English.
    EXPECT_NE(ReadAll("errmsg0.txt").find("\xC8\xB1\xC9\xD9"), std::string::npos);  // GBK "缺少"
}

}  // namespace
