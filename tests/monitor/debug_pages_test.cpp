// The debugger's pages against real interpreters on virtual lines of a real line host: a
// breakpoint pauses the line, a step runs exactly one statement, the grids show the
// current values (parameters, constants, variables, no "__" temporaries), the call stack
// lists the function and its caller, closing a page lets the line run on without its
// breakpoints, and pages are refused for protected scripts and without IS_DISP_SENTE 1.
#include "monitor/debugger/debug_pages.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/lowered_program.h"
#include "tests/monitor/debug_lines_fixture.h"

namespace {

using monitor::DebugResult;
using monitor::TagCtrlPages;

// Counts in main, computes through a temporary, and calls a function with a parameter.
constexpr const char* kScript =
    "function f(a)\n"
    "{\n"
    "b = a + 1 // in f\n"
    "Sleep(2)\n"
    "}\n"
    "const LIMIT = 7 // the limit\n"
    "n = 0 // counter\n"
    "s = \"text\"\n"
    "while(1)\n"
    "{\n"
    "n = n + 1 // count\n"
    "k = (n + 1) * 2;\n"
    "f(n)\n"
    "Sleep(2)\n"
    "}\n";

class DebugPagesTest : public DebugLinesTest {
  protected:
    // debug.kvs on line 0, a protected copy on line 1.
    void StartLines(bool enabled) { DebugLinesTest::StartLines(kScript, enabled); }

    static monitor::PageState State(int line) {
        monitor::PageState state;
        EXPECT_EQ(Pages().State(line, &state), DebugResult::kOk);
        return state;
    }
    static TagCtrlPages& Pages() { return TagCtrlPages::Instance(); }

    // The node of tree whose text starts with text, or -1.
    static int NodeOf(const std::vector<monitor::StatementNode>& tree, const std::string& text) {
        for (size_t i = 0; i < tree.size(); ++i)
            if (tree[i].text.rfind(text, 0) == 0) return static_cast<int>(i);
        return -1;
    }
    static const monitor::VarRow* Row(const monitor::InstanceVars& vars, const std::string& name) {
        for (const monitor::VarRow& row : vars.rows)
            if (row.name == name) return &row;
        return nullptr;
    }
    // Waits for the pause after `after` pauses.
    static bool WaitPause(int line, uint32_t after) {
        return WaitFor([&] {
            monitor::PageState s = State(line);
            return s.paused && s.pauseCount > after && s.vars != nullptr;
        });
    }

};

TEST_F(DebugPagesTest, BreakpointPausesStepRunsOneStatementVariablesAndCallStack) {
    StartLines(true);
    EXPECT_EQ(Pages().Open(1, true), DebugResult::kProtected);
    EXPECT_EQ(Pages().Open(5, true), DebugResult::kBadLine);
    ASSERT_EQ(Pages().Open(0, true), DebugResult::kOk);
    EXPECT_EQ(Pages().Open(0, true), DebugResult::kAlreadyOpen);
    EXPECT_EQ(Pages().OpenLines(), std::vector<int>{0});
    EXPECT_EQ(Pages().CurrentLine(), 0);

    monitor::StatementTrees trees;
    ASSERT_EQ(Pages().Trees(0, &trees), DebugResult::kOk);
    const int count = NodeOf(trees.left, "n = n + 1 // count  [");
    const int inF = NodeOf(trees.right, "b = a + 1 // in f  [");
    ASSERT_GE(count, 0);
    ASSERT_GE(inF, 0);
    ASSERT_EQ(trees.functions.size(), 1u);
    EXPECT_EQ(trees.functions[0].name, "f");
    // Braces carry their block link; other statements the owner or -1.
    EXPECT_NE(NodeOf(trees.left, "{  [" + std::to_string(count - 1) + ":10 "), -1);
    EXPECT_EQ(trees.left[static_cast<size_t>(count)].level, 1);

    // The breakpoint pauses the line before the statement. It is set through the
    // interpreter, which marks the line as having breakpoints: a line in its lowered loop
    // leaves that loop only for the mark.
    engine::TagTelBasic* basic = host_->Line(0)->pBasic.load();
    const auto breakpointBit = [basic] {
        return (basic->Flags().word.load() & engine::kRunFlagBreakpoints) != 0;
    };
    EXPECT_FALSE(breakpointBit());
    bool on = false;
    ASSERT_EQ(Pages().ToggleBreakpoint(0, false, count, &on), DebugResult::kOk);
    EXPECT_TRUE(on);
    EXPECT_TRUE(breakpointBit());
    ASSERT_TRUE(WaitPause(0, 0));
    monitor::PageState paused = State(0);
    EXPECT_EQ(paused.leftCurrent, count);
    const int operations = observer_.Operations(0);
    const monitor::VarRow* n = Row(paused.vars->main, "n");
    ASSERT_NE(n, nullptr);
    const int before = std::stoi(n->value);
    EXPECT_EQ(n->no, "2");  // after `_tempVal` and `_retVal`
    EXPECT_EQ(n->note, "counter");
    const monitor::VarRow* s = Row(paused.vars->main, "s");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->value, "\"text\"");
    const monitor::VarRow* limit = Row(paused.vars->main, "LIMIT");
    ASSERT_NE(limit, nullptr);
    EXPECT_EQ(limit->no.back(), 'c');
    EXPECT_EQ(limit->value, "7");
    for (const monitor::VarRow& row : paused.vars->main.rows)
        EXPECT_TRUE(!row.shown || row.name.rfind("__", 0) != 0) << row.name;
    EXPECT_TRUE(Row(paused.vars->main, "__m0") == nullptr ||
                !Row(paused.vars->main, "__m0")->shown);

    // One step: exactly the one statement ran, and the copy shows its effect.
    ASSERT_EQ(Pages().Step(0), DebugResult::kOk);
    ASSERT_TRUE(WaitPause(0, paused.pauseCount));
    monitor::PageState stepped = State(0);
    EXPECT_EQ(stepped.leftCurrent, count + 1);
    EXPECT_EQ(observer_.Operations(0), operations + 1);
    EXPECT_EQ(Row(stepped.vars->main, "n")->value, std::to_string(before + 1));

    // The statement's variables while paused: k, then n.
    std::string text;
    ASSERT_EQ(Pages().StatementVars(0, false, count + 1, &text), DebugResult::kOk);
    EXPECT_EQ(text,
              "k: " + Row(stepped.vars->main, "k")->text + "\nn: " + std::to_string(before + 1));

    // Into the function: its parameter, the right tree and the call stack.
    ASSERT_EQ(Pages().ToggleBreakpoint(0, false, count, &on), DebugResult::kOk);
    EXPECT_FALSE(on);
    ASSERT_EQ(Pages().ToggleBreakpoint(0, true, inF, &on), DebugResult::kOk);
    ASSERT_EQ(Pages().RunOn(0), DebugResult::kOk);
    ASSERT_TRUE(WaitFor([&] {
        monitor::PageState st = State(0);
        return st.paused && st.rightCurrent == inF && st.vars != nullptr && st.vars->hasFunction;
    }));
    monitor::PageState inFunction = State(0);
    const monitor::VarRow* a = Row(inFunction.vars->function, "a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->no, "0p");
    EXPECT_EQ(a->note, "参数");
    EXPECT_EQ(a->value, Row(inFunction.vars->main, "n")->value);
    ASSERT_EQ(inFunction.vars->callStack.size(), 2u);
    EXPECT_EQ(inFunction.vars->callStack[0].name, "f");
    EXPECT_EQ(inFunction.vars->callStack[1].definition, "_main_");
    const monitor::VarQuery query = monitor::QueryVariable(inFunction.vars->function, "a");
    EXPECT_EQ(query.kind, "参数: 整型");
    EXPECT_EQ(monitor::QueryVariable(inFunction.vars->main, "LIMIT").kind, "常量: 整型");
    EXPECT_EQ(monitor::QueryVariable(inFunction.vars->main, "s").kind, "变量: 字符串");
    EXPECT_EQ(monitor::QueryVariable(inFunction.vars->main, "zz").kind, "变量名不存在.");

    // Closing the page of the paused line: it runs on, its breakpoints gone.
    ASSERT_EQ(Pages().Close(0), DebugResult::kOk);
    EXPECT_TRUE(Pages().OpenLines().empty());
    const int atClose = observer_.Operations(0);
    ASSERT_TRUE(WaitFor([&] { return observer_.Operations(0) > atClose + 20; }));
    EXPECT_FALSE(basic->Flags().paused.Get());
    EXPECT_FALSE(breakpointBit());
    for (const auto& op : basic->Functions()[0]->Operations())
        EXPECT_EQ(op->Breakpoint(), 0);
}

TEST_F(DebugPagesTest, StepOnARunningLinePausesItAndRefreshFillsTheGrids) {
    StartLines(true);
    ASSERT_EQ(Pages().Open(0, false), DebugResult::kOk);
    // The grids fill at the line's next statement.
    ASSERT_TRUE(WaitFor([&] { return State(0).vars != nullptr; }));
    const uint32_t seq = State(0).snapshotSeq;
    ASSERT_EQ(Pages().Refresh(0), DebugResult::kOk);
    ASSERT_TRUE(WaitFor([&] { return State(0).snapshotSeq > seq; }));
    EXPECT_EQ(State(0).leftCurrent, -1);  // auto-refresh off: the trees do not follow

    ASSERT_EQ(Pages().Step(0), DebugResult::kOk);
    ASSERT_TRUE(WaitPause(0, 0));
    EXPECT_NE(State(0).leftCurrent + State(0).rightCurrent, -2);  // where it waits is shown
    Pages().CloseAll();
    EXPECT_TRUE(Pages().OpenLines().empty());
    EXPECT_FALSE(host_->Line(0)->pBasic.load()->Flags().paused.Get());
}

TEST_F(DebugPagesTest, RefusedWithoutStatementDisplayAndDroppedWhenTheLineGoes) {
    StartLines(false);
    EXPECT_FALSE(Pages().Enabled());
    EXPECT_EQ(Pages().Open(0, true), DebugResult::kDisabled);
    monitor::SetDebugLines(nullptr, false);
    host_.reset();

    // A paused line that is unloaded takes its page with it.
    StartLines(true);
    ASSERT_EQ(Pages().Open(0, true), DebugResult::kOk);
    ASSERT_EQ(Pages().Step(0), DebugResult::kOk);
    ASSERT_TRUE(WaitPause(0, 0));
    ASSERT_EQ(host_->UnloadLine(0), 0);
    EXPECT_TRUE(Pages().OpenLines().empty());
    EXPECT_EQ(Pages().Step(0), DebugResult::kNoPage);
    EXPECT_EQ(Pages().Open(0, true), DebugResult::kNoInterpreter);
}

TEST_F(DebugPagesTest, FailedAssertShowsOnThePageAndPausesTheLine) {
    WriteAll("assert.kvs", "n = 0\nwhile(1)\n{\nn = n + 1\nAssert(n % 50)\nSleep(2)\n}\n");
    host_ = MakeHost("VIR_LINES_NUM=1\nLOAD_DELAY=5\n0=assert.kvs\n");
    ASSERT_NE(host_, nullptr);
    monitor::SetDebugLines(host_.get(), true);
    ASSERT_EQ(host_->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitFor([&] { return observer_.Operations(0) > 0; }));
    ASSERT_EQ(Pages().Open(0, true), DebugResult::kOk);
    ASSERT_TRUE(WaitPause(0, 0));
    monitor::PageState state = State(0);
    EXPECT_EQ(state.alert, "Assert Failed: line=5, 'Assert(n % 50)'");
    EXPECT_EQ(state.leftCurrent, 5);  // paused after the Assert, before Sleep(
    EXPECT_EQ(std::stoi(Row(state.vars->main, "n")->value) % 50, 0);
}

}  // namespace
