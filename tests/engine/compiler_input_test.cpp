// How the compiler reads source text: physical and statement lines, argument
// lists, and input that must neither crash nor hang it (binary text, very
// long lines, deep nesting, include chains, protected files).
#include <gtest/gtest.h>

#include <utility>

#include "compiler_fixture.h"
#include "engine/protected_script.h"
#include "engine/source_lines.h"
#include "engine/statement_text.h"

namespace {

// Drains a SourceLineReader into (number, text) pairs. The number is the one Next reports, so a
// continued line carries the number of its last physical line and a cut line's pieces each take a
// number of their own.
std::vector<std::pair<int, std::string>> ReadLines(std::string_view text) {
    engine::SourceLineReader reader(text);
    std::vector<std::pair<int, std::string>> lines;
    std::string line;
    int number = 0;
    while (reader.Next(line, number))
        lines.emplace_back(number, line);
    return lines;
}

using Lines = std::vector<std::pair<int, std::string>>;

TEST(SourceLines, SplitsAtEveryLineEnd) {
    // Each of \r, \n and \r\n ends one line, so four lines come out.
    EXPECT_EQ(ReadLines("a\rb\nc\r\nd"), (Lines{{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"}}));
    // A final line end opens no further line: "a\n\n" gives only "a" and "".
    EXPECT_EQ(ReadLines("a\n\n"), (Lines{{1, "a"}, {2, ""}}));
    EXPECT_EQ(ReadLines(""), Lines{});
    // The view spans five bytes, including the zero byte. The text after the zero byte on that
    // line is dropped, and the next line is still number 2.
    EXPECT_EQ(ReadLines(std::string_view("a\0b\nc", 5)), (Lines{{1, "a"}, {2, "c"}}));
}

TEST(SourceLines, CutsLongLinesIntoNumberedPieces) {
    const std::string text = std::string(2500, 'x') + "\ny";
    Lines lines = ReadLines(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], (std::pair<int, std::string>{1, std::string(1024, 'x')}));
    EXPECT_EQ(lines[1].first, 2);
    EXPECT_EQ(lines[2], (std::pair<int, std::string>{3, std::string(452, 'x')}));
    EXPECT_EQ(lines[3], (std::pair<int, std::string>{4, "y"}));
}

TEST(SourceLines, BackslashContinuesALine) {
    // A trailing backslash continues the line even when blanks and a tab follow it. The backslash
    // and what follows it go, the blank before it stays, and the joined line is numbered 3, its
    // last piece.
    EXPECT_EQ(ReadLines("a = 1 + \\\n2 \\ \t\n+ 3\nb"), (Lines{{3, "a = 1 + 2 + 3"}, {4, "b"}}));
    // A line of a single backslash does not continue; the last line's does
    // not reach past the end.
    EXPECT_EQ(ReadLines("\\\nx\\"), (Lines{{1, "\\"}, {2, "x"}}));
    // The second byte of a GBK character is not a backslash.
    EXPECT_EQ(ReadLines("s = \"\x81\\\"\nt"), (Lines{{1, "s = \"\x81\\\""}, {2, "t"}}));
    // 0x81 is a GBK lead byte, so the backslash after it is that character's second byte and the
    // line does not continue.
    EXPECT_EQ(ReadLines("x\x81\\\ny"), (Lines{{1, "x\x81\\"}, {2, "y"}}));
    // The joined text stays within 1024 bytes.
    Lines joined = ReadLines(std::string(1000, 'a') + "\\\n" + std::string(100, 'b'));
    // 1000 + 100 bytes are cut to 1000 a's and 24 b's. The other 76 b's come back as no line at
    // all.
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0].second, std::string(1000, 'a') + std::string(24, 'b'));
}

// Each case gives the text after an opening bracket, the separator, the expected arguments (blanks
// trimmed, quoted separators and escaped quotes kept inside one argument) and the expected error
// text. An error leaves no arguments.
TEST(StatementText, SplitsArguments) {
    struct Case {
        const char* text;
        char separator;
        std::vector<std::string_view> args;
        const char* error;
    };
    const Case cases[] = {
        {"a, \"b,c\" , d);", ',', {"a", "\"b,c\"", "d"}, ""},
        {"x)", ';', {"x"}, ""},
        {"i = 0; i < 3; i++)", ';', {"i = 0", "i < 3", "i++"}, ""},
        {")", ',', {}, ""},
        {"  ) ; ", ',', {}, ""},
        {"\"a\\\")\")", ',', {"\"a\\\")\""}, ""},
        {"a", ',', {}, "参数不可以为空"},
        {"a,,b)", ',', {}, "参数不可以为空"},
        {"\"a)", ',', {}, "语法错误: 字符串没有结束"},
        {"a{)", ',', {}, "语法错误: '{'或'}'必需单独一行"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        engine::SplitArgs split = engine::SplitArguments(c.text, c.separator);
        EXPECT_EQ(split.args, c.args);
        EXPECT_EQ(split.error, c.error);
    }
    EXPECT_EQ(engine::FindCommentStart("x = \"//\" // c"), 9u);
    EXPECT_EQ(engine::FindCommentStart("x = \"a\\\"/*\" /*c"), 12u);
}

class CompilerInput : public CompilerTest {};

// The 1024 a's fill the first piece exactly, so "b = 1" becomes piece 2 and compiles. The next
// physical line is then numbered 3, as its error shows.
TEST_F(CompilerInput, LongLineCountsAsSeveralLines) {
    auto instance = Compile(std::string(1024, 'a') + "b = 1\nc = nosuch\n");
    EXPECT_EQ(Diagnostics(),
              "[Error]a.kvs(1): 不可辨识的关键字, " + std::string(1024, 'a') +
                  "\n[Error]a.kvs(3): 表达式中的变量没有预先赋值:nosuch, c = nosuch\n" +
                  Summary(2, 0));
    EXPECT_NE(instance->FindName("b"), nullptr);
}

// A fixed seed makes the same 200000 pseudo-random bytes, the top byte of each state, on every
// run. The test asks only that compiling ends and fails.
TEST_F(CompilerInput, BinaryTextGivesErrorsOnly) {
    std::string text;
    uint32_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>(state >> 24);
    }
    auto instance = Compile(text);
    EXPECT_EQ(instance->InitRet(), -2);
    EXPECT_GT(instance->ErrorCount(), 0);
}

// Each level adds an if, a "{" and a "}", so 3 * 10000 + 1 operations. The first 20000 are the ifs
// and opening braces, so "x = 1" sits at index 2 * depth, at block level depth.
TEST_F(CompilerInput, DeepNestingNeedsNoRecursion) {
    const int depth = 10000;
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "if(1)\n{\n";
    text += "x = 1\n";
    for (int i = 0; i < depth; ++i)
        text += "}\n";
    auto instance = Compile(text);
    EXPECT_EQ(instance->ErrorCount(), 0);
    EXPECT_EQ(instance->Operations().size(), 3u * depth + 1);
    EXPECT_EQ(instance->Operations()[2 * depth]->blockLevel, depth);

    std::string unbalanced;
    for (int i = 0; i < depth; ++i)
        unbalanced += "while(1)\n{\n(((([[[\"\n";
    // Brackets, quotes and blocks that never close must give a failed compile, not a crash.
    auto broken = Compile(unbalanced);
    EXPECT_EQ(broken->InitRet(), -2);
}

// Twenty files each include the next. The error comes at i16 including i17, so a.kvs and i1 to i16
// make the 17 included files.
TEST_F(CompilerInput, IncludeChainsEndAtTheDepthLimit) {
    for (int i = 1; i <= 20; ++i)
        WriteAll("i" + std::to_string(i) + ".kvs",
                 "#include \"i" + std::to_string(i + 1) + ".kvs\"\n");
    auto instance = Compile("#include \"i1.kvs\"\n");
    EXPECT_EQ(Diagnostics(),
              "[Error]i16.kvs(1): 包含文件嵌套太深, #include \"i17.kvs\"\n" + Summary(1, 0));
    EXPECT_EQ(instance->IncludedFiles().size(), 17u);

    // A file that includes itself is read once.
    auto self = Compile("#include \"a.kvs\"\nx = 1\n");
    // Including itself counts as a repeated include: one warning and no error.
    EXPECT_EQ(self->ErrorCount(), 0);
    EXPECT_EQ(self->WarningCount(), 1);
}

TEST_F(CompilerInput, ProtectedFilesArePlainOnlyForTheLineHost) {
    WriteAll("p.kvs", engine::ProtectScript("x = 1\ny = x + 1\n"));
    // Load mode 1 reads the protected bytes as plain script, so y compiles as an integer.
    auto threaded = CompileFileOnly("p.kvs", 1);
    EXPECT_EQ(threaded->InitRet(), 0);
    EXPECT_TRUE(threaded->IsProtected());
    EXPECT_EQ(threaded->FindName("y")->Type(), engine::kTypeInt);

    // The cache would otherwise serve the text read under load mode 1.
    engine::TagMemKvs::Process().Empty();
    auto direct = CompileFileOnly("p.kvs", 0);  // the bytes as stored
    EXPECT_FALSE(direct->IsProtected());
    EXPECT_EQ(direct->InitRet(), -2);
}

TEST_F(CompilerInput, AChannelThatCannotRunCompilesNothing) {
    // With the channel status at -1, nothing is compiled: InitRet is -2, yet no error is counted
    // or written.
    channel_.status = -1;
    auto instance = Compile("x = nosuch\n");
    EXPECT_EQ(instance->InitRet(), -2);
    EXPECT_EQ(instance->ErrorCount(), 0);
    EXPECT_FALSE(Exists("errmsg0.txt"));
}

}  // namespace
