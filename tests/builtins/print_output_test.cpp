// The line's print output: Print( and SetPrintTo(.
#include "builtins/print_output.h"

#include <cstdio>

#include "../engine/hand_program.h"
#include "app/write_log.h"

namespace {

using builtins::TStdOut;
using engine::BuiltinArgs;
using engine::TagVar;
using handprog::HandProgram;

class PrintOutputTest : public TempDirTest {};

TEST_F(PrintOutputTest, FirstPrintTruncatesTheLineFileAndTheRunEndClosesIt) {
    // The file holds text before the first print, so the expected result shows that it is
    // truncated, not appended to.
    WriteAll("_stdout5.txt", "old text");
    HandProgram p(5);
    TagVar& value = p.Var("v");
    // Each call adds a Print( of the same variable, and p.Do steps between them change its type,
    // so each print shows the value at that point: a text, an int, a float, then a map.
    auto print = [&] {
        return p.Add(std::make_unique<builtins::TagPrint>(BuiltinArgs(std::vector<TagVar*>{&value}),
                                                          p.main.get()),
                     'g');
    };
    value.SetText("a");
    print();
    p.Do([&] { value.SetInt(12); });
    print();
    p.Do([&] { value.SetFloat(2.5); });
    print();
    p.Do([&] { value.Element(p.Int(1)).SetText("s"); });
    print();
    // The stop flag set as the last step ends Run, and the print file is then closed.
    p.Do([&] { p.main->Flags().stop.Set(true); });
    p.main->Run();
    // The prints are joined with no separator; the map is written as braces around "key:value"
    // lines ended by "\r\n".
    EXPECT_EQ(ReadAll("_stdout5.txt"), "a122.5{\r\n1:\"s\"\r\n}");
    EXPECT_EQ(TStdOut::Of(*p.main).GetState(), TStdOut::kClosed);
}

TEST_F(PrintOutputTest, StandardOutputLinesCarryTheLineNumber) {
    HandProgram p(5);
    std::FILE* out = std::fopen("captured.txt", "w+b");
    ASSERT_NE(out, nullptr);
    TStdOut& print = TStdOut::Of(*p.main);
    print.SetStandardOutput(out);
    TagVar& text = p.Var("v");
    text.SetText("a");
    // An empty name sends prints to standard output, which is redirected here to captured.txt.
    // Each output line gets the "5 : " prefix and a "\n".
    builtins::TagSetPrintTo to(BuiltinArgs(std::vector<TagVar*>{&p.Text("")}), p.main.get());
    builtins::TagPrint op(BuiltinArgs(std::vector<TagVar*>{&text}), p.main.get());
    EXPECT_EQ(to.Run(), 0);
    EXPECT_EQ(op.Run(), 0);
    text.SetText("x y");
    EXPECT_EQ(op.Run(), 0);
    std::fclose(out);
    // Standard output is restored because out is already closed.
    print.SetStandardOutput(stdout);
    EXPECT_EQ(ReadAll("captured.txt"), "5 : a\n5 : x y\n");
    EXPECT_FALSE(Exists("_stdout5.txt"));

    // Back to a file of its own.
    builtins::TagSetPrintTo toFile(BuiltinArgs(std::vector<TagVar*>{&p.Text("mine.txt")}),
                                   p.main.get());
    // The old content of mine.txt is replaced on the next print, so only "x y" remains.
    WriteAll("mine.txt", "old");
    EXPECT_EQ(toFile.Run(), 0);
    EXPECT_EQ(op.Run(), 0);
    EXPECT_EQ(ReadAll("mine.txt"), "x y");
}

TEST_F(PrintOutputTest, PrintWithoutAnyOutputFails) {
    base::SetLogLevel(1);
    app::CreateLogFp("msg_log.txt", 2100000, true, true);
    // A directory named like the default print file makes the open fail, so Print( returns -1 and
    // logs "not open".
    std::filesystem::create_directory("_stdout5.txt");  // cannot be opened as a file
    HandProgram p(5);
    TagVar& text = p.Text("a");
    builtins::TagPrint op(BuiltinArgs(std::vector<TagVar*>{&text}), p.main.get());
    EXPECT_EQ(op.Run(), -1);
    // The log is closed before it is read, and the level is reset so later tests are not affected.
    app::DeleteLogFp();
    base::SetLogLevel(0);
    EXPECT_NE(ReadAll("msg_log.txt").find("TStdOut::Print() Err: not open."), std::string::npos);
}

}  // namespace
