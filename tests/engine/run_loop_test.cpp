// The run loop on hand-built programs: result handling, restart, function
// calls, the quit / reload / disconnect diversions, publication and the
// debugger's pause and step.
#include <pthread.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "app/write_log.h"
#include "engine/call_ops.h"
#include "engine/control_ops.h"
#include "engine/event_ops.h"
#include "engine/map_registry.h"
#include "hand_program.h"
#include "telephony/tel_line.h"

namespace {

using engine::TagCall;
using engine::TagReturn;
using engine::TagTelBasic;
using engine::TagVar;
using handprog::HandProgram;
using handprog::Probe;

// SetUp records the live map count and opens the log that Log() reads back; TearDown closes it and
// checks that every map made during the run was freed.
class RunLoopTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        mapsBefore_ = engine::TagMapObject::Instance().LiveCount();
        app::CreateLogFp("msg_log.txt", 2100000, true, true);
    }
    void TearDown() override {
        app::DeleteLogFp();
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), mapsBefore_);
        TempDirTest::TearDown();
    }
    std::string Log() { return ReadAll("msg_log.txt"); }

    // A probe that ends the main loop (the stop flag) when it runs.
    static Probe& StopHere(HandProgram& p) {
        Probe& stop = p.Trace("stop");
        TagTelBasic* main = p.main.get();
        // Setting stop makes Run return after this probe.
        stop.action = [main] { main->Flags().stop.Set(true); };
        return stop;
    }
    // Builds a return of value in the given function's scope (main when none), added as kind 'r'.
    static engine::TagReturn& Return(HandProgram& p, TagVar& value, TagTelBasic* in = nullptr) {
        TagVar* args[] = {&value};
        TagTelBasic* scope = &p.Scope(in);
        return p.Add(std::make_unique<TagReturn>(engine::BuiltinArgs(args), scope), 'r', in);
    }
    static TagCall& Call(HandProgram& p, TagVar& callee, std::vector<TagVar*> args,
                         TagTelBasic* in = nullptr) {
        // Builds a call of callee with the given argument cells, added as kind 'R'.
        return p.Add(std::make_unique<TagCall>(&callee, &p.Scope(in), engine::BuiltinArgs(args)),
                     'R', in);
    }

    size_t mapsBefore_ = 0;
};

// An operation of kind 'v': its value is a text.
class ValueOp : public engine::TagOper {
  public:
    // The integer result 3 differs from the text in the value cell, so the cases below show which
    // of the two a 'v' result stores.
    int Run() override {
        value.SetText("abc");
        return 3;
    }
    TagVar* ValueCell() override { return &value; }
    TagVar value;
};

TEST_F(RunLoopTest, ResultIsStoredByKind) {
    struct Case {
        const char* name;
        char kind;
        bool target;
        bool key;
        std::string retVal;  // text form of `_retVal` afterwards
        std::string stored;  // text form of the target (or target[key])
    };
    const Case cases[] = {
        {"int result", 'g', false, false, "7", ""},
        {"int result to target", 'g', true, false, "7", "7"},
        {"int result to target[key]", 'g', true, true, "7", "7"},
        {"call kind keeps _retVal", 'R', true, false, "-5", "-5"},
        {"value result", 'v', false, false, "abc", ""},
        {"value result to target", 'v', true, false, "abc", "abc"},
        {"value result to target[key]", 'v', true, true, "abc", "abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandProgram p;
        // -5 is a marker: a call-kind result leaves it in _retVal and copies it to the target.
        p.RetVal().SetInt(-5);
        TagVar& target = p.Var("k");
        engine::TagOper* op;
        if (c.kind == 'v') {
            op = &p.Make<ValueOp>('v');
        } else {
            Probe& probe = p.Trace("x");
            probe.kind = c.kind;
            probe.result = 7;
            op = &probe;
        }
        if (c.target) op->resultTarget = &target;
        if (c.key) op->resultKey = &p.Text("a");
        std::string retVal, stored;
        TagTelBasic* main = p.main.get();
        p.Do([&] {  // looks before its own result is stored
            retVal = p.RetVal().ToText();
            stored = (c.key ? target.ElementForRead(p.Text("a")) : target).ToText();
            main->Flags().stop.Set(true);
        });
        p.main->Run();
        EXPECT_EQ(retVal, c.retVal);
        if (c.target) {
            EXPECT_EQ(stored, c.stored);
        }
    }
}

TEST_F(RunLoopTest, PreEvaluationsRunInOrderBeforeTheOperation) {
    HandProgram p;
    p.Var("a").SetInt(2);
    engine::TagComplexExpre first(*p.main);
    // t1 = 2 * 10 = 20, then t2 = t1 + 1 = 21, so the order of the two pre-evaluations shows in
    // the probe's output.
    ASSERT_TRUE(first.Compile("a * 10", "t1", nullptr, nullptr));
    engine::TagComplexExpre second(*p.main);
    ASSERT_TRUE(second.Compile("t1 + 1", "t2", nullptr, nullptr));
    Probe& probe = p.Trace("t2=", &p.Var("t2"));
    probe.preEvaluations = {p.main->AdoptExpre(first.TakeExpre()),
                            p.main->AdoptExpre(second.TakeExpre())};
    StopHere(p);
    p.main->Run();
    EXPECT_EQ(p.trace, "t2=21,stop");
}

TEST_F(RunLoopTest, ScriptStartsAgainAfterItsLastOperationUntilReturn) {
    HandProgram p;
    p.Assign("c", "c + 1");
    p.Trace("c", &p.Var("c"));
    auto& test = p.Make<engine::TagIf>('i', p.Condition("c == 3"), &p.TempVal());
    auto& ret = Return(p, p.Var("c"));
    test.thenTarget = &ret;
    // With no next operation the run starts the script again from the top, incrementing c each
    // pass until the if reaches the return at 3.
    test.next = nullptr;  // after the if: the end of the script
    // Run returns the returned value, 3.
    EXPECT_EQ(p.main->Run(), 3);
    EXPECT_EQ(p.trace, "c1,c2,c3");
    EXPECT_EQ(p.RetVal().ToInt(), 3);
    EXPECT_TRUE(p.main->Flags().stopped.Get());
    EXPECT_EQ(p.main->CurrentIndex(), -1);
    EXPECT_EQ(p.call.State(), telephony::kCallIdle);
}

TEST_F(RunLoopTest, QuitRequestWithoutHandlerEndsTheRun) {
    HandProgram p;
    Probe& probe = p.Trace("a");
    TagTelBasic* main = p.main.get();
    // No quit handler: a pending quit ends the run after the operation.
    probe.action = [main] { main->Flags().quitRequest.Set(true); };
    p.main->Run();
    EXPECT_EQ(p.trace, "a");
    EXPECT_EQ(CountOf(Log(), "sysQuitIndex<=0"), 1);
}

// f sets its parameter to 5 and returns "r7"; the variable a gets the 5 copied back out, while the
// integer constant keeps 3.
TEST_F(RunLoopTest, FunctionCallCopiesArgumentsInAndOut) {
    HandProgram p;
    TagTelBasic& f = p.Function("f", {"p"});
    p.Assign("p", "5", &f);
    Return(p, p.Text("r7"), &f);

    TagVar& a = p.Var("a");
    a.SetInt(1);
    TagVar& three = p.Int(3);
    TagCall& call = Call(p, *p.main->FindName("f"), {&a});
    call.resultTarget = &p.Var("x");
    Call(p, *p.main->FindName("f"), {&three});
    p.Trace("ret=", &p.RetVal());
    StopHere(p);
    p.main->Run();
    EXPECT_EQ(p.Var("x").ToText(), "r7");  // the full value, not its integer
    EXPECT_EQ(a.ToInt(), 5);
    EXPECT_EQ(three.ToInt(), 3);
    EXPECT_EQ(p.trace, "ret=r7,stop");
}

TEST_F(RunLoopTest, CallErrorsAreLoggedAndGiveNegativeResults) {
    HandProgram p;
    p.Function("f", {"p"});
    TagVar& notFunction = p.Var("g");
    notFunction.SetInt(4);
    Call(p, notFunction, {}).sourceText = "g()";
    p.Trace("r1=", &p.RetVal());
    Call(p, *p.main->FindName("f"), {}).sourceText = "f()";
    p.Trace("r2=", &p.RetVal());
    StopHere(p);
    p.main->Run();
    // Calling a non-function gives -1 and too few arguments gives -2; each error also writes one
    // log line.
    EXPECT_EQ(p.trace, "r1=-1,r2=-2,stop");
    const std::string log = Log();
    EXPECT_EQ(CountOf(log, "[Var : 'g' is not function-type : [LINE=1:g()]]"), 1) << log;
    EXPECT_EQ(CountOf(log,
                      "[function calling err: 'f()' must '1' paras, real paras only: 0. "
                      "[FILE=hand.kvs:LINE=3:f()]]"),
              1)
        << log;
}

TEST_F(RunLoopTest, MapsPassByReferenceAndComeBackFromFunctions) {
    HandProgram p;
    // f(p): p[1] = 9      g(): l[2] = 4; return(l)
    TagTelBasic& f = p.Function("f", {"p"});
    p.Add(std::make_unique<engine::TagCalculate>(engine::kOpCopy, &p.Int(9), nullptr,
                                                 &p.Var("p", &f), &p.Int(1)),
          '=', &f);
    TagTelBasic& g = p.Function("g", {});
    p.Add(std::make_unique<engine::TagCalculate>(engine::kOpCopy, &p.Int(4), nullptr,
                                                 &p.Var("l", &g), &p.Int(2)),
          '=', &g);
    Return(p, p.Var("l", &g), &g);

    TagVar& m = p.Var("m");
    // m becomes a map, so f's write to p[1] goes into the same map, and g's local map l comes back
    // into y.
    m.Element(p.Int(0)).SetInt(1);
    Call(p, *p.main->FindName("f"), {&m});
    Call(p, *p.main->FindName("g"), {}).resultTarget = &p.Var("y");
    int seenM = 0, seenY = 0, paramType = -1;
    Probe& look = p.Trace("look");
    look.action = [&] {
        seenM = m.ElementForRead(p.Int(1)).ToInt();
        seenY = p.Var("y").ElementForRead(p.Int(2)).ToInt();
        paramType = f.Variables().Parameter(0).Type();
    };
    StopHere(p);
    p.main->Run();
    EXPECT_EQ(seenM, 9);
    EXPECT_EQ(seenY, 4);
    EXPECT_EQ(paramType, engine::kTypeInt);  // the parameter let go of the map
    // The end of the run releases the main table's maps (checked in TearDown).
    EXPECT_EQ(m.Type(), engine::kTypeInt);
}

TEST_F(RunLoopTest, RecursiveCallsShareTheParameterCells) {
    HandProgram p;
    // f(n): trace n; if (n > 0) { t = n - 1; f(t) } trace n
    TagTelBasic& f = p.Function("f", {"n"});
    p.Trace("n", &p.Var("n", &f), &f);
    auto& test = p.MakeIn<engine::TagIf>(f, 'i', p.Condition("n > 0", &f), &p.TempVal(&f));
    auto& dec = p.Assign("t", "n - 1", &f);
    Call(p, *p.main->FindName("f"), {&p.Var("t", &f)}, &f);
    auto& last = p.Trace("n", &p.Var("n", &f), &f);
    test.thenTarget = &dec;
    // When n > 0 is false the if skips the decrement and the recursive call and goes straight to
    // the final trace.
    test.next = &last;

    TagVar& two = p.Int(2);
    Call(p, *p.main->FindName("f"), {&two});
    StopHere(p);
    p.main->Run();
    // Every level reads the one parameter cell, which the innermost call
    // left at 0.
    EXPECT_EQ(p.trace, "n2,n1,n0,n0,n0,n0,stop");
}

TEST_F(RunLoopTest, RunawayRecursionFailsInsteadOfExhaustingTheLineStack) {
    HandProgram p;
    TagTelBasic& h = p.Function("h", {});
    // h calls itself with no condition; the nesting limit ends the chain and the run continues to
    // the stop probe.
    Call(p, *p.main->FindName("h"), {}, &h);
    Call(p, *p.main->FindName("h"), {});
    StopHere(p);
    // A line's run thread has a 512 KiB stack.
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t thread;
    // The run happens on a thread with the same stack size as a line thread, so unchecked
    // recursion would overflow it.
    auto body = [](void* arg) -> void* {
        static_cast<TagTelBasic*>(arg)->Run();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, p.main.get()), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(p.RetVal().ToInt(), 0);  // the stop probe's result
    EXPECT_EQ(CountOf(Log(), "nested more than 200 deep"), 1);
}

// main: f(); trace after; (loop) ... OnSysQuit(); trace handler; trace h2; return(1)
// f:    trace f1 (sets the quit request); trace f2
TEST_F(RunLoopTest, QuitRequestEndsTheFunctionAndDivertsToTheHandler) {
    for (bool withHandler : {true, false}) {
        SCOPED_TRACE(withHandler);
        HandProgram p;
        TagTelBasic* main = p.main.get();
        TagTelBasic& f = p.Function("f", {});
        // The quit request ends f at once, so f2 never appears in either trace.
        p.Trace("f1", nullptr, &f).action = [main] { main->Flags().quitRequest.Set(true); };
        p.Trace("f2", nullptr, &f);
        auto& call = Call(p, *p.main->FindName("f"), {});
        // after loops back to the call, so without a diversion the handler is never reached.
        p.Trace("after").next = &call;
        p.autoLink = false;
        auto& handler = p.Make<engine::TagOnSysQuit>('g', main);
        p.autoLink = true;
        // A second quit request inside the handler changes nothing.
        p.Trace("handler").action = [main] { main->Flags().quitRequest.Set(true); };
        p.Trace("h2");
        Return(p, p.Int(1));
        // Only with the handler index set does the quit divert to the handler; otherwise the run
        // ends and logs "sysQuitIndex<=0".
        if (withHandler) main->SetQuitHandlerIndex(handler.index);
        p.main->Run();
        EXPECT_EQ(p.trace, withHandler ? "f1,handler,h2" : "f1");
        EXPECT_EQ(CountOf(Log(), "sysQuitIndex<=0"), withHandler ? 0 : 1);
        EXPECT_EQ(main->InQuitHandler(), withHandler);
    }
}

TEST_F(RunLoopTest, HangUpDivertsOnceToTheDisconnectHandler) {
    HandProgram p;
    TagTelBasic* main = p.main.get();
    Probe& wait = p.Trace("wait");
    wait.action = [&] {
        // On the second pass wait hangs up with failure code 6, which the handler's first trace
        // shows as code=6.
        if (wait.runs == 2) {
            p.call.SetState(telephony::kCallReleased);
            p.call.lastDialFailure = 6;
        }
    };
    p.Trace("talk").next = &wait;
    p.autoLink = false;
    auto& handler = p.Make<engine::TagClose>('g', main);
    p.autoLink = true;
    p.Trace("code=", &p.RetVal());
    Probe& again = p.Trace("again");
    again.action = [&] {  // hangs up once more: a second diversion
        if (again.runs == 1) p.call.SetState(telephony::kCallReleased);
    };
    Return(p, p.Int(0));
    main->SetDisconnHandlerIndex(handler.index);
    p.main->Run();
    // The handler is entered twice, the second time after again's own hang-up, with _retVal 0.
    EXPECT_EQ(p.trace, "wait,talk,wait,code=6,again,code=0,again");
    EXPECT_EQ(p.call.State(), telephony::kCallDisconnHandled);
}

TEST_F(RunLoopTest, ReloadWaitsForTheCallToEnd) {
    HandProgram p;
    TagTelBasic* main = p.main.get();
    // The line number 3 shows up as lcnt=3 in the reload log line.
    telephony::TagTelLine line(3, "L3", nullptr, nullptr);
    main->SetLine(&line);
    bool abortWhileConnected = true;
    Probe& a = p.Trace("a");
    a.next = &a;
    a.action = [&] {
        if (a.runs == 1) {
            p.call.SetState(telephony::kCallConnected);
            main->RequestReload(true);
            // A reload requested while connected must not abort the call; it waits until a's third
            // pass releases the call, then diverts to the quit handler "h".
            abortWhileConnected = p.call.IsAbort();
        }
        if (a.runs == 3) p.call.SetState(telephony::kCallReleased);
    };
    p.autoLink = false;
    auto& handler = p.Make<engine::TagOnSysQuit>('g', main);
    p.autoLink = true;
    p.Trace("h");
    Return(p, p.Int(0));
    main->SetQuitHandlerIndex(handler.index);
    p.main->Run();
    EXPECT_FALSE(abortWhileConnected);
    EXPECT_EQ(p.trace, "a,a,a,h");
    EXPECT_EQ(CountOf(Log(), "[lcnt=3, IsReload..., quitindex=1]"), 1) << Log();
    // Not connected: the request takes effect at once and ends channel waits.
    main->RequestReload(false);
    // Abort is cleared first, so the check below sees only the effect of the new request made
    // while not connected.
    p.call.SetAbort(false);
    main->RequestReload(true);
    EXPECT_TRUE(p.call.IsAbort());
}

// Records the publication of every operation and the pauses.
class Recorder : public engine::RunObserver {
  public:
    void OnOperation(TagTelBasic& instance, const engine::TagOper& op, bool isCall,
                     bool previousWasCall) override {
        // Observer calls come from the run's thread, so updates to seen are locked.
        std::lock_guard<std::mutex> hold(lock);
        seen += instance.InstanceName() + ":" + std::to_string(op.index) + (isCall ? "C" : "") +
                (previousWasCall ? "p" : "") + " ";
    }
    void OnPaused(TagTelBasic&) override { ++pauses; }
    std::mutex lock;
    std::string seen;
    std::atomic<int> pauses{0};
};

TEST_F(RunLoopTest, EveryOperationIsPublishedWithItsCallFlags) {
    Recorder recorder;  // outlives the program it observes
    HandProgram p;
    TagTelBasic& f = p.Function("f", {});
    p.Trace("in f", nullptr, &f);
    Call(p, *p.main->FindName("f"), {});
    StopHere(p);
    p.main->AddObserver(&recorder);
    p.main->Run();
    // The call is flagged C; f's first operation follows; main's next operation is flagged p
    // because the one before it was a call.
    EXPECT_EQ(recorder.seen, "_main_:0C f:0 _main_:1p ");
}

// The monitor and a debugger observe one line at once; one that shows no statements is
// not asked about operations, and a removed one hears nothing more.
TEST_F(RunLoopTest, SeveralObserversEachHearTheRun) {
    class Quiet : public Recorder {
        // An observer that wants no operations still gets other callbacks but never OnOperation.
        bool WantsOperations() const override { return false; }
    };
    Recorder first, second, removed;
    Quiet quiet;
    HandProgram p;
    p.Trace("a");
    StopHere(p);
    for (Recorder* o : {&first, static_cast<Recorder*>(&quiet), &second, &removed})
        p.main->AddObserver(o);
    // Adding the same observer twice still records each operation once.
    p.main->AddObserver(&first);  // once only
    p.main->RemoveObserver(&removed);
    p.main->Run();
    EXPECT_EQ(first.seen, "_main_:0 _main_:1 ");
    EXPECT_EQ(second.seen, first.seen);
    EXPECT_EQ(quiet.seen, "");
    EXPECT_EQ(removed.seen, "");
}

bool WaitFor(const std::function<bool()>& condition) {
    // Polls every 5 ms for up to 1000 tries, about five seconds in all.
    for (int i = 0; i < 1000; ++i) {
        if (condition()) return true;
        platform::SleepMs(5);
    }
    return false;
}

TEST_F(RunLoopTest, BreakpointPausesBeforeTheOperationAndStepRunsExactlyOne) {
    Recorder recorder;
    HandProgram p;
    TagTelBasic* main = p.main.get();
    auto& inc = p.Assign("c", "c + 1");
    p.Trace("t").next = &inc;
    main->AddObserver(&recorder);
    // Index 0 is the increment, so the run pauses before c changes.
    main->SetBreakpointAt(0, true);
    main->SetBreakpointAt(99, true);  // outside the list: ignored
    TagVar& c = p.Var("c");
    std::atomic<int> seenC{-1};
    std::thread run([&] { main->Run(); });

    ASSERT_TRUE(WaitFor([&] { return recorder.pauses == 1; }));
    EXPECT_EQ(c.ToInt(), 0);  // paused before the increment ran
    EXPECT_EQ(main->CurrentIndex(), 0);
    main->Flags().stepGranted.Set(true);  // runs the increment, pauses at the probe
    ASSERT_TRUE(WaitFor([&] { return recorder.pauses == 2; }));
    EXPECT_EQ(c.ToInt(), 1);
    EXPECT_EQ(main->CurrentIndex(), 1);
    // The probe loops back to the increment, where the breakpoint pauses the run again before c
    // changes.
    main->Flags().stepGranted.Set(true);  // runs the probe, pauses at the increment
    ASSERT_TRUE(WaitFor([&] { return recorder.pauses == 3; }));
    EXPECT_EQ(c.ToInt(), 1);
    // Run on: the breakpoint stops it again one pass later.
    main->Flags().paused.Set(false);
    ASSERT_TRUE(WaitFor([&] { return recorder.pauses == 4; }));
    EXPECT_EQ(c.ToInt(), 2);
    main->ClearAllBreakpoints();
    // With the breakpoints gone and no quit handler set, the quit request ends the run once the
    // pause is lifted.
    main->Flags().quitRequest.Set(true);
    main->Flags().paused.Set(false);
    run.join();
    EXPECT_EQ(recorder.pauses, 4);
}

TEST_F(RunLoopTest, ClosingEndsAPause) {
    Recorder recorder;
    HandProgram p;
    TagTelBasic* main = p.main.get();
    TagTelBasic& f = p.Function("f", {});
    p.Trace("f", nullptr, &f);
    Call(p, *p.main->FindName("f"), {});
    StopHere(p);
    // The pause happens inside f, so closing has to end both the wait and the function's run.
    f.SetBreakpointAt(0, true);
    main->AddObserver(&recorder);
    std::thread run([&] { main->Run(); });
    ASSERT_TRUE(WaitFor([&] { return recorder.pauses == 1; }));
    main->Flags().closing.Set(true);  // ends the wait and the function run
    main->Flags().stop.Set(true);
    run.join();
    EXPECT_TRUE(main->Flags().stopped.Get());
}

}  // namespace
