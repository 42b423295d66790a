/*
 * Tests app::ParseCommandLine. A table pairs each argument list with the mode it must give, and
 * most of the malformed lists must give Mode::kError. A second test reads back the fields that a
 * run command fills.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

namespace {

using app::Mode;
using app::ParseCommandLine;

// An empty list starts the system. A run with no file, a second file, --line with no non-negative
// number, or --quit-after on check is an error; --fast is taken by run but not by check, and
// --lang takes en but not fr.
TEST(CommandLine, Modes) {
    struct Case {
        std::vector<std::string> args;
        Mode mode;
    } cases[] = {
        {{}, Mode::kSystem},
        {{"run", "a.kvs"}, Mode::kRun},
        {{"check", "a.kvs", "--line", "3"}, Mode::kCheck},
        {{"protect", "a", "b"}, Mode::kProtect},
        {{"--quit"}, Mode::kQuit},
        {{"--show"}, Mode::kShow},
        {{"board", "ring", "1"}, Mode::kBoard},
        {{"monitor", "2004"}, Mode::kMonitor},
        {{"--version"}, Mode::kVersion},
        {{"run"}, Mode::kError},
        {{"run", "a", "b"}, Mode::kError},
        {{"run", "a", "--line"}, Mode::kError},
        {{"run", "a", "--line", "x"}, Mode::kError},
        {{"run", "a", "--line", "-1"}, Mode::kError},
        {{"check", "a", "--quit-after", "1"}, Mode::kError},
        {{"--quit", "extra"}, Mode::kError},
        {{"frobnicate"}, Mode::kError},
        {{"test", "t.flow", "--junit", "r.xml"}, Mode::kTest},
        {{"test"}, Mode::kError},
        {{"builtins"}, Mode::kBuiltins},
        {{"run", "a", "--keys", "1@2,3@menu", "--fast"}, Mode::kRun},
        {{"run", "a", "--keys", "x@2"}, Mode::kError},
        {{"run", "a", "--keys"}, Mode::kError},
        {{"check", "a", "--fast"}, Mode::kError},
        {{"check", "a", "--lang", "en"}, Mode::kCheck},
        {{"check", "a", "--lang", "fr"}, Mode::kError},
    };
    for (const Case& c : cases) {
        // The argument list is printed with each failure so the case can be found.
        EXPECT_EQ(ParseCommandLine(c.args).mode, c.mode) << ::testing::PrintToString(c.args);
    }
}

TEST(CommandLine, RunArguments) {
    // Options may come before the file; --line fills line and --quit-after fills quitAfterSeconds.
    app::CommandLine cl = ParseCommandLine({"run", "--line", "7", "x.kvs", "--quit-after", "30"});
    EXPECT_EQ(cl.mode, Mode::kRun);
    EXPECT_EQ(cl.file, "x.kvs");
    EXPECT_EQ(cl.line, 7);
    EXPECT_EQ(cl.quitAfterSeconds, 30);
    // Without --quit-after the field is -1.
    EXPECT_EQ(ParseCommandLine({"run", "x.kvs"}).quitAfterSeconds, -1);
}

}  // namespace
