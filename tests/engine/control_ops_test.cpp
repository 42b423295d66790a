// Control statements at run time, on programs linked by hand the way the
// statement compiler links them.
#include <thread>

#include "engine/control_ops.h"
#include "engine/map_registry.h"
#include "hand_program.h"

namespace {

using engine::TagEnd;
using engine::TagForIn;
using engine::TagForWhile;
using engine::TagIf;
using engine::TagNull;
using engine::TagSwitch;
using engine::TagVar;
using handprog::HandProgram;
using handprog::Probe;

// Fixture whose static helpers build the pieces a compiled control statement is made of: a stop
// point, and the paired opening and closing braces that point back at the statement owning them.
class ControlOpsTest : public TempDirTest {
  protected:
    // Adds a trace probe that also sets the main program's stop flag, so Run() returns at this
    // point instead of running on. When cell is given, its value follows the label in the trace,
    // as in "after3".
    static Probe& StopHere(HandProgram& p, std::string label, TagVar* cell = nullptr) {
        Probe& stop = p.Trace(std::move(label), cell);
        engine::TagTelBasic* main = p.main.get();
        // The action only raises the stop flag. The label is still recorded, as the expected
        // traces ending in "end" or "stop" show.
        stop.action = [main] { main->Flags().stop.Set(true); };
        return stop;
    }
    // Makes a '{' no-op whose blockOwner ties it to the statement it belongs to. Close must be
    // called later to link it to its partner.
    static TagNull& Open(HandProgram& p, engine::TagOper* owner) {
        TagNull& brace = p.Make<TagNull>('{');
        brace.blockOwner = owner;
        return brace;
    }
    // Makes the '}' for open and links the pair both ways, with both braces naming the same owner.
    // No test sets a next from a closing brace back to its loop, so a loop comes round again
    // through its closing brace.
    static TagEnd& Close(HandProgram& p, engine::TagOper* owner, TagNull& open) {
        TagEnd& brace = p.Make<TagEnd>('}');
        brace.blockOwner = owner;
        brace.blockLink = &open;
        open.blockLink = &brace;
        return brace;
    }
};

// A condition that counts its evaluations: a == expected.
class CountingTest : public engine::TagOper {
  public:
    // Run() gives 1 when the cell holds expected and 0 otherwise, and it counts every call. A test
    // can then see which conditions of an if chain were evaluated at all.
    CountingTest(TagVar* a, int expected) : a_(a), expected_(expected) {}
    int Run() override {
        ++evaluations;
        return a_->ToInt() == expected_ ? 1 : 0;
    }
    // Read after the run. A value of 0 means the chain never reached this condition.
    int evaluations = 0;

  private:
    TagVar* a_;
    int expected_;
};

// Wraps the counting test in an expression of one embedded calculation that writes tempVal. The
// TagIf built with it is handed the same tempVal as its result cell.
std::unique_ptr<engine::TagExpre> Counted(CountingTest& test, TagVar& tempVal) {
    auto expre = std::make_unique<engine::TagExpre>();
    // push_back copies calc into the vector, so embedded must be set before the push for the
    // stored calculation to carry the pointer.
    engine::TagCalculate calc(engine::kOpEmbedded, nullptr, nullptr, &tempVal);
    calc.embedded = &test;
    expre->calculations.push_back(calc);
    expre->result = &tempVal;
    return expre;
}

// Builds if(a==1){A} else if(a==2){B} else if(a==3){C} else {D}. For each value of a, it checks
// the branch that ran and how often each later condition was evaluated.
TEST_F(ControlOpsTest, IfChainEvaluatesElseIfConditionsOnlyUntilOneHolds) {
    struct Case {
        int a;
        const char* trace;
        int secondEvaluations;
        int thirdEvaluations;
    };
    // For a=1 neither else-if condition runs. For a=4 every condition is evaluated once and fails,
    // so the else block D runs.
    const Case cases[] = {
        {1, "A,end", 0, 0},
        {2, "B,end", 1, 0},  // the third condition is never evaluated
        {3, "C,end", 1, 1},
        {4, "D,end", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        HandProgram p;
        TagVar& a = p.Var("a");
        a.SetInt(c.a);
        CountingTest first(&a, 1), second(&a, 2), third(&a, 3);
        TagVar& temp = p.TempVal();
        auto& head = p.Make<TagIf>('i', Counted(first, temp), &temp);
        auto& o1 = Open(p, &head);
        p.Trace("A");
        Close(p, &head, o1);
        auto& elseIf2 = p.Make<TagIf>('E', Counted(second, temp), &temp);
        auto& o2 = Open(p, &elseIf2);
        p.Trace("B");
        Close(p, &elseIf2, o2);
        auto& elseIf3 = p.Make<TagIf>('E', Counted(third, temp), &temp);
        auto& o3 = Open(p, &elseIf3);
        p.Trace("C");
        Close(p, &elseIf3, o3);
        // The 'e' no-op marks the else. The else block's braces are owned by head, not by an
        // else-if.
        p.Make<TagNull>('e');
        auto& o4 = Open(p, &head);
        p.Trace("D");
        Close(p, &head, o4);
        auto& end = StopHere(p, "end");
        // Targets are linked only after every operation exists, because they point at operations
        // made later. Each If's next is end, so a finished branch skips the rest of the chain.
        head.thenTarget = &o1;
        head.AddElseIf(&elseIf2);
        head.AddElseIf(&elseIf3);
        elseIf2.thenTarget = &o2;
        elseIf3.thenTarget = &o3;
        head.elseTarget = &o4;
        head.next = elseIf2.next = elseIf3.next = &end;

        p.main->Run();
        EXPECT_EQ(p.trace, c.trace);
        EXPECT_EQ(first.evaluations, 1);
        EXPECT_EQ(second.evaluations, c.secondEvaluations);
        EXPECT_EQ(third.evaluations, c.thirdEvaluations);
    }
}

// for(i = 0; i < 3; i++) { if(i == 1) continue; trace i }  trace after i
TEST_F(ControlOpsTest, ForRunsItsStepAfterContinue) {
    HandProgram p;
    // The loop gets its start i = 0 and its step i = i + 1 as separate calculations. The expected
    // "i0,i2,after3" shows that the step still ran after the continue at i == 1, and that the loop
    // ended with i at 3.
    auto& loop =
        p.Make<TagForWhile>('w', p.Condition("i < 3"), &p.TempVal(),
                            std::make_unique<engine::TagCalculate>(p.Calculation("i", "0")),
                            std::make_unique<engine::TagCalculate>(p.Calculation("i", "i + 1")));
    auto& open = Open(p, &loop);
    auto& test = p.Make<TagIf>('i', p.Condition("i == 1"), &p.TempVal());
    auto& skip = p.Make<engine::TagContinue>('o');
    auto& body = p.Trace("i", &p.Var("i"));
    Close(p, &loop, open);
    auto& after = StopHere(p, "after", &p.Var("i"));
    loop.bodyTarget = &open;
    loop.next = &after;
    test.thenTarget = &skip;
    // When i == 1 fails, control goes straight to the trace. When it holds, skip runs instead and
    // the trace for that pass is not reached.
    test.next = &body;
    // The continue is linked to the loop it continues. It stands alone as the unbraced
    // then-branch, and singleStatement is set on it as on every unbraced body in these tests.
    skip.blockLink = &loop;
    skip.singleStatement = 1;

    p.main->Run();
    EXPECT_EQ(p.trace, "i0,i2,after3");
}

// while(w < 2) { w++; for(j = 0; j < 2; j++) trace j }
TEST_F(ControlOpsTest, ForInsideWhileStartsAgainOnEveryPass) {
    // The outer while has no start or step. The inner for is a bare operation whose
    // single-statement body links back to it. In "j0,j1,j0,j1,stop" the second pass prints j0
    // again, so the inner loop reran j = 0 on arrival instead of keeping j at 2.
    HandProgram p;
    p.Var("w");
    p.Var("j");
    auto& outer = p.Make<TagForWhile>('w', p.Condition("w < 2"), &p.TempVal());
    auto& open = Open(p, &outer);
    p.Assign("w", "w + 1");
    auto& inner =
        p.Make<TagForWhile>('w', p.Condition("j < 2"), &p.TempVal(),
                            std::make_unique<engine::TagCalculate>(p.Calculation("j", "0")),
                            std::make_unique<engine::TagCalculate>(p.Calculation("j", "j + 1")));
    auto& body = p.Trace("j", &p.Var("j"));
    auto& close = Close(p, &outer, open);
    auto& after = StopHere(p, "stop");
    outer.bodyTarget = &open;
    outer.next = &after;
    inner.bodyTarget = &body;
    // When the inner loop ends, control goes to the outer closing brace, which brings the outer
    // loop round to test w again.
    inner.next = &close;
    body.singleStatement = 1;
    body.next = &inner;

    p.main->Run();
    EXPECT_EQ(p.trace, "j0,j1,j0,j1,stop");
}

// for(v in s) trace v      trace ret=_retVal
TEST_F(ControlOpsTest, ForInWalksCharactersOrTheKeysTakenOnEntry) {
    // Over text the loop walks the characters, and the empty text runs no pass with a return value
    // of 0. Over an integer no pass runs and the return value is -1.
    enum Kind { kText, kEmpty, kInt, kMap };
    struct Case {
        const char* name;
        Kind kind;
        const char* trace;
    };
    const Case cases[] = {
        {"string", kText, "va,vb,vc,ret=0"},
        {"empty string", kEmpty, "ret=0"},
        {"integer", kInt, "ret=-1"},
        // Keys 2, "b", 1 in position order; the keys the body adds are not visited.
        {"map", kMap, "v1,v2,vb,ret=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandProgram p;
        TagVar& s = p.Var("s");
        switch (c.kind) {
            case kText:
                s.SetText("abc");
                break;
            case kEmpty:
                s.SetText("");
                break;
            case kInt:
                s.SetInt(12);
                break;
            case kMap:
                s.Element(p.Int(2)).SetInt(0);
                s.Element(p.Text("b")).SetInt(0);
                s.Element(p.Int(1)).SetInt(0);
                break;
        }
        auto& loop = p.Make<TagForIn>('w', &p.Var("v"), &s);
        Probe& body = p.Trace("v", &p.Var("v"));
        // On a map pass the body adds a key derived from the probe's runs count, so every pass
        // grows the map. The expected trace still holds only the three keys present on entry.
        body.action = [&] {
            if (c.kind == kMap) s.Element(p.Int(100 + body.runs)).SetInt(1);
        };
        // The final probe traces the engine's return value cell, which the for-in leaves set when
        // it finishes.
        auto& after = StopHere(p, "ret=", &p.RetVal());
        loop.bodyTarget = &body;
        loop.next = &after;
        body.singleStatement = 1;
        body.next = &loop;
        p.main->Run();
        EXPECT_EQ(p.trace, c.trace);
    }
}

// Values 1 and 2 share block A, and 9 matches no case and takes the default D. No trace ever shows
// a later block, so the switch leaves after the one block it entered.
TEST_F(ControlOpsTest, SwitchRunsOneBlockWithoutFallingThrough) {
    struct Case {
        int x;
        const char* trace;
    };
    const Case cases[] = {{1, "A,end"}, {2, "A,end"}, {3, "B,end"}, {9, "D,end"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        HandProgram p;
        p.Var("x").SetInt(c.x);
        auto& sw = p.Make<TagSwitch>('s', &p.Var("x"));
        auto& block = Open(p, &sw);
        p.Make<engine::TagCase>('c', &p.Int(1));
        p.Make<engine::TagCase>('c', &p.Int(2));
        auto& a = Open(p, &sw);
        p.Trace("A");
        Close(p, &sw, a);
        p.Make<engine::TagCase>('c', &p.Int(3));
        auto& b = Open(p, &sw);
        p.Trace("B");
        Close(p, &sw, b);
        p.Make<TagNull>('d');
        auto& d = Open(p, &sw);
        p.Trace("D");
        Close(p, &sw, d);
        // The outer pair encloses every case block. The switch's next is end, which is where
        // control goes once a block closes.
        Close(p, &sw, block);
        auto& end = StopHere(p, "end");
        // The case table is filled apart from the 'c' operations in the body. It maps each value
        // to the block to enter, so 1 and 2 both lead to a.
        sw.AddCase(&p.Int(1), &a);
        sw.AddCase(&p.Int(2), &a);
        sw.AddCase(&p.Int(3), &b);
        sw.defaultTarget = &d;
        sw.next = &end;
        p.main->Run();
        EXPECT_EQ(p.trace, c.trace);
    }
}

// while(1) { n++; switch(n) { case(3) { break; } } trace n }  trace out n
TEST_F(ControlOpsTest, BreakInsideASwitchLeavesTheLoop) {
    // The trace n1,n2,out3 shows that at n == 3 the break skips the trace and leaves the loop, not
    // just the switch, because its blockLink is the loop.
    HandProgram p;
    auto& loop = p.Make<TagForWhile>('w', p.Condition("1"), &p.TempVal());
    auto& open = Open(p, &loop);
    p.Assign("n", "n + 1");
    auto& sw = p.Make<TagSwitch>('s', &p.Var("n"));
    auto& swOpen = Open(p, &sw);
    p.Make<engine::TagCase>('c', &p.Int(3));
    auto& caseOpen = Open(p, &sw);
    auto& brk = p.Make<engine::TagBreak>('b');
    Close(p, &sw, caseOpen);
    Close(p, &sw, swOpen);
    auto& trace = p.Trace("n", &p.Var("n"));
    Close(p, &loop, open);
    auto& out = StopHere(p, "out", &p.Var("n"));
    loop.bodyTarget = &open;
    loop.next = &out;
    sw.AddCase(&p.Int(3), &caseOpen);
    // The switch has no default. On passes where n is not 3 nothing matches, and control goes on
    // to the trace of n.
    sw.next = &trace;
    brk.blockLink = &loop;

    p.main->Run();
    EXPECT_EQ(p.trace, "n1,n2,out3");
    EXPECT_EQ(loop.fresh, 1);  // left: the next arrival starts it afresh
}

// The loop body is only its two braces, so no trace or stop probe ever runs. Only the quit request
// can end the run.
TEST_F(ControlOpsTest, EmptyEndlessLoopStillEndsOnAQuitRequest) {
    HandProgram p;
    auto& loop = p.Make<TagForWhile>('w', p.Condition("1"), &p.TempVal());
    auto& open = Open(p, &loop);
    Close(p, &loop, open);
    loop.bodyTarget = &open;
    engine::TagTelBasic* main = p.main.get();
    // Run goes on a second thread so this thread can raise the quit request while the loop spins.
    std::thread run([main] { main->Run(); });
    // Busy-waits until CurrentIndex is no longer negative, so the request arrives while the
    // program is running rather than before it starts.
    while (main->CurrentIndex() < 0)
        std::this_thread::yield();
    main->Flags().quitRequest.Set(true);
    run.join();
    // Ending on a quit request leaves the stopped flag set.
    EXPECT_TRUE(main->Flags().stopped.Get());
}

}  // namespace
