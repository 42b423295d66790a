// DispInfo( and SetDispColor(: what they write into the calling line's row, and that
// scripts using them compile.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "app/check_command.h"
#include "app/run_cfg.h"
#include "engine/builtin_registry.h"
#include "engine/script_file_cache.h"
#include "engine/tag_oper.h"
#include "engine/tag_tel_basic.h"
#include "engine/tag_var.h"
#include "monitor/display.h"
#include "monitor/line_monitor.h"
#include "tests/app/temp_dir.h"

namespace {

using monitor::ColorPair;

// Each test runs against a 3-line monitor installed as the global one, which is cleared again
// afterwards.
class DisplayBuiltins : public testing::Test {
  protected:
    void SetUp() override { monitor::SetMonitor(&monitor_); }
    void TearDown() override { monitor::SetMonitor(nullptr); }

    // An interpreter for the given line with no script compiled, enough to act as the caller of a
    // built-in.
    static std::unique_ptr<engine::TagTelBasic> Instance(int lineNo) {
        engine::InstanceSetup setup;
        setup.lineNo = lineNo;
        return std::make_unique<engine::TagTelBasic>(setup, engine::TagTelBasic::NoCompile{});
    }
    // Runs name(a, b) as statement of instance.
    static int Run(const char* name, engine::TagTelBasic& instance, engine::TagVar& a,
                   engine::TagVar& b) {
        // Built-ins are looked up by their name including "(", built with the two arguments, and
        // run once; -99 marks a built-in that is missing.
        engine::BuiltinFactory factory = engine::FindBuiltinFactory(name);
        if (factory == nullptr) {
            ADD_FAILURE() << "no built-in " << name;
            return -99;
        }
        engine::TagVar* args[] = {&a, &b};
        return factory(engine::BuiltinArgs(args), &instance)->Run();
    }
    static engine::TagVar Int(int value) {
        engine::TagVar v;
        v.SetInt(value);
        return v;
    }
    static engine::TagVar Text(const char* text) {
        engine::TagVar v;
        v.SetText(text);
        return v;
    }

    base::TagRunCfg cfg_;
    // Declared after cfg_, so cfg_ is already built when the monitor is constructed from it.
    monitor::TagMonitor monitor_{3, cfg_};
};

TEST_F(DisplayBuiltins, DispInfoWritesTheCallersCellByColumn) {
    auto line1 = Instance(1);
    struct Case {
        int column;
        engine::TagVar value;
        int cell;  // -1: nothing shown
        const char* shown;
    };
    // Columns map to cell 5 + column: 0 gives 5, 2 gives 7, -3 gives 2 and -5 gives 0, while 3
    // (cell 8) and -6 (cell -1) fall outside 0-7 and show nothing.
    const Case cases[] = {
        {0, Text("hello"), 5, "hello"},       {2, Int(42), 7, "42"},
        {-3, Text("busy"), 2, "busy"},        {-5, Text("first"), 0, "first"},
        {3, Text("nowhere"), -1, ""},         {-6, Text("nowhere"), -1, ""},
        {INT32_MIN, Text("nowhere"), -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.column);
        // A fresh monitor per case, so the changed flags reflect only this call.
        monitor::TagMonitor fresh(3, cfg_);
        monitor::SetMonitor(&fresh);
        engine::TagVar column = Int(c.column);
        engine::TagVar value = c.value;
        EXPECT_EQ(Run("DispInfo(", *line1, column, value), 0);
        for (int line = 0; line < 3; ++line) {
            for (int cell = 0; cell < 8; ++cell) {
                const bool target = line == 1 && cell == c.cell;
                EXPECT_EQ(fresh.CellText(line, cell), target ? c.shown : "")
                    << "line " << line << " cell " << cell;
                EXPECT_EQ(fresh.IsCellChanged(line, cell), target);
            }
        }
        // monitor_ is put back before fresh goes out of scope, so the global monitor never points
        // at a destroyed object.
        monitor::SetMonitor(&monitor_);
    }
}

TEST_F(DisplayBuiltins, DispInfoFromAFunctionWritesItsLinesRow) {
    auto line2 = Instance(2);
    engine::TagTelBasic function(*line2, "f", "function f()", "f.kvs");
    engine::TagVar column = Int(1);
    engine::TagVar value = Text("in f");
    EXPECT_EQ(Run("DispInfo(", function, column, value), 0);
    EXPECT_EQ(monitor_.CellText(2, 6), "in f");
}

TEST_F(DisplayBuiltins, DispInfoAnswersMinusOneOnlyForANegativeLine) {
    engine::TagVar column = Int(0);
    engine::TagVar value = Text("x");
    auto negative = Instance(-1);
    // A negative line is the only case answered with -1.
    EXPECT_EQ(Run("DispInfo(", *negative, column, value), -1);
    auto beyond = Instance(7);  // outside the table: ignored, still 0
    EXPECT_EQ(Run("DispInfo(", *beyond, column, value), 0);
    monitor::SetMonitor(nullptr);
    auto line0 = Instance(0);
    // With no monitor installed the call still returns 0, and monitor_ is left untouched.
    EXPECT_EQ(Run("DispInfo(", *line0, column, value), 0);
    EXPECT_EQ(monitor_.CellText(0, 5), "");
}

TEST_F(DisplayBuiltins, SetDispColorSetsTheUserPairOfTheCaller) {
    auto line1 = Instance(1);
    struct Case {
        engine::TagVar text, background;
        ColorPair after;
    };
    // Applied in order; each index is the low byte taken as signed, 0-15 replaces.
    const Case cases[] = {
        {Int(4), Int(14), {4, 14}},      // red on yellow
        {Int(16), Int(3), {4, 3}},       // 16 keeps the text colour
        {Int(256), Int(3), {0, 3}},      // low byte 0: black
        {Text("9"), Text("2"), {9, 2}},  // texts are converted to integers
        {Int(-1), Int(271), {9, 15}},    // -1 keeps; 271 is 15
    };
    // The cases run one after another on the same line, so a "keep" index leaves the previous
    // case's colour in place; for example, 16 keeps the 4 set by the first case.
    for (const Case& c : cases) {
        engine::TagVar text = c.text;
        engine::TagVar background = c.background;
        EXPECT_EQ(Run("SetDispColor(", *line1, text, background), 0);
        EXPECT_EQ(monitor_.UserColorIndexes(1), c.after) << c.text.ToText();
        // Paint colours are checked only after the first case, when the pair is 4 on 14.
        if (&c == &cases[0]) {
            // The next repaint of line 1's user cells (row 2, one column group).
            const monitor::RgbPair red_on_yellow{{255, 0, 0}, {255, 255, 0}};
            // Columns 5-7 are the user cells and take the RGB of the user pair, while column 4
            // keeps palette pair {0, 15}.
            for (int column = 5; column < 8; ++column)
                EXPECT_EQ(monitor_.PaintColors(2, column), red_on_yellow);
            EXPECT_EQ(monitor_.PaintColors(2, 4), monitor::PaletteColors({0, 15}));
        }
    }
    EXPECT_EQ(monitor_.UserColorIndexes(0), (ColorPair{0, 15}));
    EXPECT_EQ(monitor_.UserColorIndexes(2), (ColorPair{0, 15}));
    EXPECT_EQ(monitor_.StatusColorIndexes(1), (ColorPair{0, 15}));
    for (int cell = 0; cell < 8; ++cell)
        EXPECT_FALSE(monitor_.IsCellChanged(1, cell));
}

class DisplayBuiltinsCheck : public TempDirTest {};

TEST_F(DisplayBuiltinsCheck, ScriptUsingThemCompiles) {
    // The process-wide store is emptied before the check runs.
    engine::TagMemKvs::Process().Empty();
    WriteAll("disp.kvs", "SetDispColor(4, 14)\nn = DispInfo(0, \"calls\")\nDispInfo(-3, n)\n");
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // A result of 0 means the script using both built-ins compiled; what is written to the
    // temporary out and err files is not read.
    EXPECT_EQ(app::RunCheckCommand("disp.kvs", 0, out, err), 0);
    std::fclose(out);
    std::fclose(err);
}

}  // namespace
