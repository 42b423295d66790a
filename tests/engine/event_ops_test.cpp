// Timers, Eval(, Assert(, IsSysQuit(, Exit( and the disconnect handler
// statement.
#include "engine/event_ops.h"
#include "app/write_log.h"
#include "base/log.h"
#include "engine/call_ops.h"
#include "engine/control_ops.h"
#include "engine/sys_timers.h"
#include "hand_program.h"

namespace {

using engine::BuiltinArgs;
using engine::TagTelBasic;
using engine::TagVar;
using handprog::HandProgram;
using handprog::Probe;

// Fixture that opens the message log file msg_log.txt before each test and closes it after, so
// tests can count the lines the engine logged.
class EventOpsTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        app::CreateLogFp("msg_log.txt", 2100000, true, true);
    }
    void TearDown() override {
        app::DeleteLogFp();
        TempDirTest::TearDown();
    }
    std::string Log() { return ReadAll("msg_log.txt"); }

    // Builds a built-in statement of type T from the argument cells, adds it to the program as an
    // operation of the given kind, and returns it for linking.
    template <class T>
    static T& Builtin(HandProgram& p, char kind, std::vector<TagVar*> args) {
        return p.Add(std::make_unique<T>(BuiltinArgs(args), p.main.get()), kind);
    }
    // while(counter < passes) { counter++; the clock moves stepMs }
    struct ClockLoop {
        // The loop and the probe that ends each pass. Both are linked by Then once the following
        // operation exists.
        engine::TagForWhile* loop;
        Probe* advance;
        // Links the loop to the operation after it (added since).
        void Then(engine::TagOper& after) const {
            loop->next = &after;
            // The advance probe is the last step of the body. Pointing it back at the loop makes
            // every pass test the counter again.
            advance->next = loop;
        }
    };
    // Each pass adds one to counter, then moves the manual clock on by stepMs. So passes times
    // stepMs is the time the loop covers; for example, 10 passes of 100 ms cover 1 s.
    static ClockLoop AddClockLoop(HandProgram& p, const std::string& counter, int passes,
                                  uint32_t stepMs) {
        p.Var(counter);
        auto& loop = p.Make<engine::TagForWhile>(
            'w', p.Condition(counter + " < " + std::to_string(passes)), &p.TempVal());
        auto& body = p.Assign(counter, counter + " + 1");
        platform::ManualClock* clock = &p.clock;
        Probe& advance = p.Do([clock, stepMs] { clock->Advance(stepMs); });
        loop.bodyTarget = &body;
        return {&loop, &advance};
    }
    // Same stop point as in the control tests. Reaching it sets the stop flag and records the
    // label with the cell's value.
    static Probe& StopHere(HandProgram& p, std::string label, TagVar* cell) {
        Probe& stop = p.Trace(std::move(label), cell);
        TagTelBasic* main = p.main.get();
        stop.action = [main] { main->Flags().stop.Set(true); };
        return stop;
    }
};

TEST_F(EventOpsTest, TimerFiresEveryIntervalBetweenOperationsUntilStopped) {
    HandProgram p;
    TagVar& n = p.Var("n");
    TagTelBasic& f = p.Function("f", {});
    p.Assign("n", "n + 1", &f);
    TagVar* fcell = p.main->FindName("f");
    // Starts a timer that calls f every 0.5 s. f takes no parameters and adds one to n.
    Builtin<engine::TagStartTimer>(p, 'g', {fcell, &p.main->PoolFloat(0.5)});
    ClockLoop first = AddClockLoop(p, "c", 20, 100);  // 2 s in steps of 100 ms
    first.Then(Builtin<engine::TagStopTimer>(p, 'g', {&p.Int(0)}));
    ClockLoop second = AddClockLoop(p, "d", 10, 100);  // 1 s more, every timer stopped
    second.Then(StopHere(p, "n", &n));
    // One timer already exists before the run, so the timer is made when the start statement is
    // built, not when it runs.
    ASSERT_EQ(p.main->Timers()->Size(), 1u);
    p.main->Run();
    EXPECT_EQ(p.trace, "n4");  // fired at 500, 1000, 1500 and 2000 ms
    // After the stop the timer is still registered but inactive. The ten passes that follow add no
    // firings.
    EXPECT_EQ(p.main->Timers()->Find("f")->active, 0);
}

TEST_F(EventOpsTest, TimerOfAFunctionWithParametersLogsAtEveryFiring) {
    HandProgram p;
    p.Function("g", {"x"});
    // g needs one parameter, but the timer calls it with none every 0.1 s. Five passes of 100 ms
    // give five failed calls.
    Builtin<engine::TagStartTimer>(p, 'g', {p.main->FindName("g"), &p.main->PoolFloat(0.1)});
    AddClockLoop(p, "c", 5, 100).Then(StopHere(p, "c", &p.Var("c")));
    p.main->Run();
    // Every firing logs; the run log folds the four repeats once another line follows.
    base::WriteRunLog("after");
    // Five firings appear as the error message once plus one fold line covering the other four.
    EXPECT_EQ(CountOf(Log(), "function calling err: 'g()' must '1' paras, real paras only: 0."), 1)
        << Log();
    EXPECT_EQ(CountOf(Log(), "[repeated 4 times]"), 1) << Log();
}

TEST_F(EventOpsTest, TimerStatementsWithoutAFunctionOrTimerFail) {
    HandProgram p;
    TagVar& notFunction = p.Var("h");
    notFunction.SetInt(7);
    TagVar& second = p.Int(1);
    // Built directly rather than added to the program, so the test calls Run itself and checks the
    // value it returns.
    engine::TagStartTimer start(BuiltinArgs(std::vector<TagVar*>{&notFunction, &second}),
                                p.main.get());
    engine::TagStopTimer stop(BuiltinArgs(std::vector<TagVar*>{&notFunction}), p.main.get());
    // h holds an integer, so building the start statement made no timer.
    EXPECT_EQ(p.main->Timers()->Size(), 0u);
    // Both statements return -1 when their argument is not a function.
    EXPECT_EQ(start.Run(), -1);
    EXPECT_EQ(stop.Run(), -1);
    // A function value at run time, but no timer was made at compile time.
    TagTelBasic& f = p.Function("f", {});
    notFunction.DefineFunction("h", nullptr, &f, false);
    EXPECT_EQ(start.Run(), -1);
}

TEST_F(EventOpsTest, EvalComputesAtRunTimeAndReusesItsTemporaries) {
    HandProgram p;
    TagVar& text = p.Var("t");
    engine::TagEval eval(BuiltinArgs(std::vector<TagVar*>{&text}), p.main.get());
    text.SetText("1+2*3");
    // Eval returns the result as an integer and also stores the value in the return value cell.
    EXPECT_EQ(eval.Run(), 7);
    EXPECT_EQ(p.RetVal().ToInt(), 7);
    const int counter = p.main->TemporaryCounter();
    text.SetText("(1+2)*3.5");
    // (1+2)*3.5 is 10.5. Run gives 10 while the return value keeps the float type.
    EXPECT_EQ(eval.Run(), 10);
    EXPECT_EQ(p.RetVal().Type(), engine::kTypeFloat);
    const size_t cells = p.main->Variables().Size();
    EXPECT_EQ(eval.Run(), 10);
    // The counter was read before the new text was evaluated and still matches after two runs of
    // it, so Eval reuses its temporaries across texts as well.
    EXPECT_EQ(p.main->TemporaryCounter(), counter);
    EXPECT_EQ(p.main->Variables().Size(), cells) << "temporaries reused";

    text.SetText("nope + 1");
    // An unknown name makes Eval return 0, leave the return value null, and log the text it could
    // not compute.
    EXPECT_EQ(eval.Run(), 0);
    EXPECT_EQ(p.RetVal().Type(), engine::kTypeNull);
    EXPECT_EQ(CountOf(Log(), "[Eval(nope + 1) :"), 1) << Log();
}

// A long text from outside: its calculations stop at a quit, a stop or a close, and the
// lookups stay cheap however many temporaries it adds.
TEST_F(EventOpsTest, LongEvalStopsAtTheLineFlags) {
    // A text of 50001 ones added together. With no flag set it sums to 50001, and that case serves
    // as the control.
    std::string sum = "1";
    for (int i = 0; i < 50000; ++i)
        sum += "+1";
    for (uint32_t flag : {0u, engine::RunFlags::kQuitRequest, engine::RunFlags::kStop,
                          engine::RunFlags::kClosing}) {
        SCOPED_TRACE(flag);
        HandProgram p;
        TagVar& text = p.Var("t");
        text.SetText(sum.c_str());
        engine::TagEval eval(BuiltinArgs(std::vector<TagVar*>{&text}), p.main.get());
        // A flag raised before the run stops the evaluation. The result is 0 and the return value
        // null, whether the flag is a quit request, a stop or a close.
        p.main->Flags().word.fetch_or(flag);
        const int result = eval.Run();
        if (flag == 0) {
            EXPECT_EQ(result, 50001);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(p.RetVal().Type(), engine::kTypeNull);
        }
    }
}

TEST_F(EventOpsTest, EvalAssignmentReceivesTheFullValue) {
    HandProgram p;
    TagVar& text = p.Text("1.5*3");
    // resultTarget sends the full float 4.5 into x. The integer that Run returns would have lost
    // the fraction.
    Builtin<engine::TagEval>(p, 'R', {&text}).resultTarget = &p.Var("x");
    StopHere(p, "x", &p.Var("x"));
    p.main->Run();
    EXPECT_EQ(p.trace, "x4.5");
}

// Observer that records the source line of a failed assertion. By returning true it takes the
// failure over, and the program pauses instead of logging.
class AssertPage : public engine::RunObserver {
  public:
    // Ignores every operation; only the assertion hook matters here.
    void OnOperation(TagTelBasic&, const engine::TagOper&, bool, bool) override {}
    bool OnAssertFailed(TagTelBasic&, const engine::TagOper& op) override {
        line = op.sourceLine;
        return true;
    }
    int line = 0;
};

TEST_F(EventOpsTest, FailedAssertLogsOnTheChannelOrPausesUnderTheDebugger) {
    AssertPage page;  // outlives the program it observes
    HandProgram p;
    TagVar& cond = p.Var("c");
    engine::TagAssert check(BuiltinArgs(std::vector<TagVar*>{&cond}), p.main.get());
    check.sourceLine = 42;
    cond.SetInt(5);
    // A nonzero condition passes, and Run returns the condition's value.
    EXPECT_EQ(check.Run(), 5);
    cond.SetInt(0);
    EXPECT_EQ(check.Run(), 0);
    EXPECT_EQ(CountOf(Log(), "[lcnt=3, Assert Failed: line=42]"), 1) << Log();
    EXPECT_EQ(CountOf(Log(), "Assert Failed"), 1);
    EXPECT_FALSE(p.main->Flags().paused.Get());

    // Once an observer takes the failure, the program pauses and nothing more is logged, so the
    // count of failures in the log stays at 1.
    p.main->AddObserver(&page);
    EXPECT_EQ(check.Run(), 0);
    EXPECT_EQ(page.line, 42);
    EXPECT_TRUE(p.main->Flags().paused.Get());
    EXPECT_EQ(CountOf(Log(), "Assert Failed"), 1);
}

// The output cell and the value Run returns both follow the quit request flag: 0 before it is
// raised, 1 after.
TEST_F(EventOpsTest, IsSysQuitReportsTheQuitRequest) {
    HandProgram p;
    TagVar& out = p.Var("q");
    engine::TagIsSysQuit test(BuiltinArgs(std::vector<TagVar*>{&out}), p.main.get());
    EXPECT_EQ(test.Run(), 0);
    EXPECT_EQ(out.ToInt(), 0);
    p.main->Flags().quitRequest.Set(true);
    EXPECT_EQ(test.Run(), 1);
    EXPECT_EQ(out.ToInt(), 1);
}

TEST_F(EventOpsTest, DisconnectHandlerTakesTheHangUpAndTheDialFailure) {
    HandProgram p;
    engine::TagClose close(p.main.get());
    // On a released call with a recorded dial failure, Run returns that code 4 and clears it. It
    // also moves the call to the handled state and advances the clock by 50 ticks.
    p.call.SetState(telephony::kCallReleased);
    p.call.lastDialFailure = 4;
    const uint32_t before = p.clock.TickCount();
    EXPECT_EQ(close.Run(), 4);
    EXPECT_EQ(p.call.State(), telephony::kCallDisconnHandled);
    EXPECT_EQ(p.call.lastDialFailure, 0);
    EXPECT_EQ(p.clock.TickCount() - before, 50u);
    // On a connected call the handler leaves the state alone and returns 0.
    p.call.SetState(telephony::kCallConnected);
    EXPECT_EQ(close.Run(), 0);
    EXPECT_EQ(p.call.State(), telephony::kCallConnected);
}

TEST_F(EventOpsTest, ExitGoesThroughTheProcessQuitHandler) {
    HandProgram p;
    TagVar& code = p.Var("code");
    engine::TagExit exit(BuiltinArgs(std::vector<TagVar*>{&code}), p.main.get());
    code.SetInt(3);
    EXPECT_EQ(exit.Run(), 3);  // no handler: logged only
    int seen = -1;
    TagTelBasic* seenLine = nullptr;
    // The handler receives the line that ran Exit and its code. It is cleared again right after
    // the run, so later tests run without it.
    engine::SetProcessQuitHandler([&](TagTelBasic& line, int c) {
        seen = c;
        seenLine = &line;
    });
    code.SetInt(0);
    EXPECT_EQ(exit.Run(), 0);
    engine::SetProcessQuitHandler({});
    EXPECT_EQ(seen, 0);
    EXPECT_EQ(seenLine, p.main.get());
    EXPECT_EQ(CountOf(Log(), "[Exit()!]"), 1);  // the handler does its own logging
}

}  // namespace
