// Files and programs: command-line splitting, the shared append table (idle
// sweep, concurrent appends), wildcard matching and the DOS time text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "../app/temp_dir.h"
#include "builtins/command_line.h"
#include "builtins/exec_program.h"
#include "builtins/file_search.h"
#include "builtins/text_append.h"
#include "platform/clock.h"

namespace {

using builtins::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(ExecCommandLine, SplitsByTheQuotingRules) {
    const struct {
        const char* line;
        Args args;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"prog a b", {"prog", "a", "b"}},
        {"prog  \t a\tb  ", {"prog", "a", "b"}},
        // Quotes group blanks and can start mid-argument.
        {R"(prog "a b" x"y z"w)", {"prog", "a b", "xy zw"}},
        {R"(prog "")", {"prog", ""}},
        // "" inside a quoted part is a literal quote.
        {R"(prog "say ""hi""")", {"prog", R"(say "hi")"}},
        // Backslashes: literal unless they come before a quote.
        {R"(C:\tools\x.exe d:\dir\)", {R"(C:\tools\x.exe)", R"(d:\dir\)"}},
        {R"(prog a\"b)", {"prog", R"(a"b)"}},
        {R"(prog a\\"b c")", {"prog", R"(a\b c)"}},
        {R"(prog a\\\"b)", {"prog", R"(a\"b)"}},
        // An unclosed quote runs to the end.
        {R"(prog "open end)", {"prog", "open end"}},
        // Shell syntax is only bytes.
        {"prog ;rm -rf x|y $(z) `w` >f &", {"prog", ";rm", "-rf", "x|y", "$(z)", "`w`", ">f", "&"}},
        // A GBK character whose trail byte is a backslash does not escape the quote.
        {"prog \"\x81\\\" x", {"prog", "\x81\\", "x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

TEST(FileSearch, WildcardsIgnoreCase) {
    const struct {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "abc", true},        {"*.txt", "A.TXT", true},  {"*.txt", "a.txt.bak", false},
        {"a?c", "ABC", true},      {"a?c", "ac", false},      {"*b*", "abc", true},
        {"a*c*e", "abxcxxe", true}, {"a*c*e", "abxcxx", false}, {"", "", true},
        {"", "a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(builtins::WildcardMatch(c.pattern, c.name), c.match)
            << c.pattern << " " << c.name;
}

TEST(FileSearch, DosTimeKeepsTwoSecondSteps) {
    EXPECT_EQ(builtins::DosDateTimeText((44 << 9) | (3 << 5) | 5, (10 << 11) | (20 << 5) | 15),
              "20240305 10:20:30");
    EXPECT_EQ(builtins::DosDateTimeText((0 << 9) | (1 << 5) | 1, 0), "19800101 00:00:00");
}

class AppendTest : public TempDirTest {
  protected:
    void TearDown() override {
        builtins::TTxtAppend::Instance().CloseAll();
        platform::SetProcessClock(nullptr);
        TempDirTest::TearDown();
    }
};

TEST_F(AppendTest, IdleFilesAreClosedBySweepAfterAnAppend) {
    platform::ManualClock clock(0, 1'700'000'000);
    platform::SetProcessClock(&clock);
    auto& table = builtins::TTxtAppend::Instance();
    ASSERT_EQ(table.Append("a.txt", "1", 1, 0), 0);
    clock.Advance(300'000);
    ASSERT_EQ(table.Append("b.txt", "2", 1, 0), 0);
    EXPECT_EQ(table.OpenCount(), 2u);
    // 600 s after a.txt's write: still open.
    clock.Advance(300'000);
    table.Append("b.txt", "3", 1, 0);
    EXPECT_EQ(table.OpenCount(), 2u);
    // 601 s: the sweep after the next append closes it.
    clock.Advance(1'000);
    table.Append("b.txt", "4", 1, 0);
    EXPECT_EQ(table.OpenCount(), 1u);
    EXPECT_EQ(table.Close("a.txt"), -1);
    EXPECT_EQ(table.Close("b.txt"), 0);
    EXPECT_EQ(ReadAll("a.txt"), "1\n");
    EXPECT_EQ(ReadAll("b.txt"), "2\n3\n4\n");
}

TEST_F(AppendTest, LinesFromManyThreadsNeverMix) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string text(200 + t, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) {
                // Two spellings of the path: two streams on one file.
                builtins::TTxtAppend::Instance().Append(i % 2 ? "shared.txt" : "./shared.txt",
                                                        text, 3, t);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    builtins::TTxtAppend::Instance().CloseAll();
    const std::string all = ReadAll("shared.txt");
    int lines = 0;
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = all.substr(at, end - at);
        const size_t mark = line.find("]: ");
        ASSERT_NE(mark, std::string::npos) << line;
        const int t = line[mark - 1] - '0';
        EXPECT_EQ(line.substr(mark + 3), std::string(200 + t, static_cast<char>('a' + t)));
        ++lines;
        at = end + 1;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

class ExecTest : public TempDirTest {};

TEST_F(ExecTest, StopEndsTheWaitLikeATimeOut) {
    int code = 1;
    // A quitting line ends a long wait at once; code 1 asks for the program's end.
    EXPECT_EQ(builtins::ExecCommand("/bin/sleep 30", 60, code, [] { return true; }), 1);
    EXPECT_EQ(code, 1);
    code = 0;
    EXPECT_EQ(builtins::ExecCommand("/bin/sh -c \"exit 7\"", 5, code, {}), 0);
    EXPECT_EQ(code, 7);
}

}  // namespace
