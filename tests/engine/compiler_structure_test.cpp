// The programs the statement compiler builds: operation kinds, next links,
// block links and owners of every control statement, call targets, handler
// indices; and small scripts run through the run loop to show that the links
// give the documented control flow.
#include <gtest/gtest.h>

#include "compiler_fixture.h"
#include "engine/calculate.h"
#include "engine/call_ops.h"
#include "engine/control_ops.h"
#include "engine/sys_timers.h"

namespace {

using engine::TagOper;

// instance_ holds the last compiled instance. The operation pointers that Program returns live
// only until the next Program, RunAndRead or Compile replaces it.
class CompilerStructure : public CompilerTest {
  protected:
    // Compiles a script that must compile without error and returns its main
    // operations.
    std::vector<TagOper*> Program(const std::string& script) {
        instance_ = Compile(script);
        EXPECT_EQ(instance_->ErrorCount(), 0) << ReadAll("errmsg0.txt");
        std::vector<TagOper*> ops;
        for (auto& op : instance_->Operations())
            ops.push_back(op.get());
        return ops;
    }
    // One kind character per operation, in program order. For example, "=i{=}" is an assignment,
    // an if, then a block holding one assignment.
    static std::string Kinds(const std::vector<TagOper*>& ops) {
        std::string kinds;
        for (TagOper* op : ops)
            kinds += op->kind;
        return kinds;
    }
    // Runs a compiled script (it must end with return) and gives a variable.
    int RunAndRead(const std::string& script, const char* name) {
        instance_ = Compile(script);
        EXPECT_EQ(instance_->InitRet(), 0) << ReadAll("errmsg0.txt");
        instance_->Run();
        return instance_->FindName(name)->ToInt();
    }

    std::unique_ptr<engine::TagTelBasic> instance_;
};

// Layout: 0 x=1, 1 if, 2-4 its block, 5 else if, 6-8 its block, 9 else, 10-12 its block, 13 z=1.
// The else if is a TagIf of its own, tied to the head through headIf and elseIfs, while the else
// block is reached through the head's elseTarget.
TEST_F(CompilerStructure, IfChainWithBlocks) {
    auto ops = Program(
        "x = 1\nif(x == 1)\n{\ny = 1\n}\nelse if(x == 2)\n{\ny = 2\n}\nelse\n{\ny = 3\n}\nz = 1\n");
    ASSERT_EQ(Kinds(ops), "=i{=}E{=}e{=}=");
    auto* head = dynamic_cast<engine::TagIf*>(ops[1]);
    auto* elseIf = dynamic_cast<engine::TagIf*>(ops[5]);
    ASSERT_TRUE(head && elseIf);
    EXPECT_EQ(ops[0]->next, head);
    EXPECT_EQ(head->thenTarget, ops[2]);
    EXPECT_EQ(head->elseIfs, std::vector<engine::TagIf*>{elseIf});
    EXPECT_EQ(elseIf->headIf, head);
    EXPECT_EQ(elseIf->thenTarget, ops[6]);
    EXPECT_EQ(head->elseTarget, ops[10]);
    // The statement after the chain continues every part of it.
    EXPECT_EQ(head->next, ops[13]);
    EXPECT_EQ(elseIf->next, ops[13]);
    // Blocks: linked both ways, owned by their if (the else block by the head).
    EXPECT_EQ(ops[2]->blockLink, ops[4]);
    EXPECT_EQ(ops[4]->blockLink, ops[2]);
    EXPECT_EQ(ops[2]->blockOwner, head);
    EXPECT_EQ(ops[4]->blockOwner, head);
    EXPECT_EQ(ops[6]->blockOwner, elseIf);
    EXPECT_EQ(ops[8]->blockOwner, elseIf);
    EXPECT_EQ(ops[10]->blockOwner, head);
    EXPECT_EQ(ops[12]->blockOwner, head);
    EXPECT_EQ(ops[2]->next, ops[3]);
    EXPECT_EQ(ops[3]->next, ops[4]);
    // The statement inside a block is at level 1, and the braces stay at the if's level 0.
    EXPECT_EQ(ops[3]->blockLevel, 1);
    EXPECT_EQ(ops[4]->blockLevel, 0);
    EXPECT_EQ(ops[13]->next, nullptr);
}

// Without braces, each body statement marks itself as single (singleStatement 1, blockLink to
// itself, level 1). The if branches continue at the while, and the loop body's next goes back to
// the loop. A while has no init.
TEST_F(CompilerStructure, SingleStatementBodies) {
    auto ops = Program("x = 0\nif(x)\ny = 1\nelse\ny = 2\nwhile(x < 3)\nx++\nz = 1\n");
    ASSERT_EQ(Kinds(ops), "=i=e=w==");
    auto* head = dynamic_cast<engine::TagIf*>(ops[1]);
    auto* loop = dynamic_cast<engine::TagForWhile*>(ops[5]);
    ASSERT_TRUE(head && loop);
    for (int i : {2, 4, 6}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i]->singleStatement, 1);
        EXPECT_EQ(ops[i]->blockLink, ops[i]);
        EXPECT_EQ(ops[i]->blockLevel, 1);
    }
    EXPECT_EQ(head->thenTarget, ops[2]);
    EXPECT_EQ(head->elseTarget, ops[4]);
    EXPECT_EQ(ops[2]->blockOwner, head);
    EXPECT_EQ(ops[4]->blockOwner, head);
    EXPECT_EQ(head->next, ops[5]);
    EXPECT_EQ(ops[2]->next, ops[5]);
    EXPECT_EQ(ops[4]->next, ops[5]);
    EXPECT_EQ(loop->bodyTarget, ops[6]);
    EXPECT_EQ(ops[6]->blockOwner, loop);
    EXPECT_EQ(ops[6]->next, loop);
    EXPECT_EQ(loop->next, ops[7]);
    EXPECT_EQ(loop->init, nullptr);
}

// Both the counted for and the for-in compile to kind 'w'; only the counted for has init and step.
// continue sits at level 2, inside the if inside the loop. Both continue and break link to the
// loop itself rather than to a brace.
TEST_F(CompilerStructure, LoopsBreakAndContinue) {
    auto ops = Program(
        "s = \"ab\"\nfor(i = 0; i < 3; i++)\n{\nif(i == 1)\ncontinue;\nbreak;\n}\n"
        "for(c in s)\nn = c\ndone = 1\n");
    ASSERT_EQ(Kinds(ops), "=w{iob}w==");
    auto* loop = dynamic_cast<engine::TagForWhile*>(ops[1]);
    auto* forIn = dynamic_cast<engine::TagForIn*>(ops[7]);
    ASSERT_TRUE(loop && forIn);
    EXPECT_NE(loop->init, nullptr);
    EXPECT_NE(loop->step, nullptr);
    EXPECT_EQ(loop->bodyTarget, ops[2]);
    EXPECT_EQ(ops[2]->blockOwner, loop);
    EXPECT_EQ(ops[6]->blockOwner, loop);
    EXPECT_EQ(ops[6]->blockLink, ops[2]);
    // continue is the if's single statement, and still refers to its loop.
    EXPECT_EQ(dynamic_cast<engine::TagIf*>(ops[3])->thenTarget, ops[4]);
    EXPECT_NE(dynamic_cast<engine::TagContinue*>(ops[4]), nullptr);
    EXPECT_EQ(ops[4]->blockLink, loop);
    EXPECT_EQ(ops[4]->singleStatement, 1);
    EXPECT_EQ(ops[4]->blockLevel, 2);
    // The if's next skips its single statement and goes straight to break.
    EXPECT_EQ(ops[3]->next, ops[5]);
    EXPECT_NE(dynamic_cast<engine::TagBreak*>(ops[5]), nullptr);
    EXPECT_EQ(ops[5]->blockLink, loop);
    EXPECT_EQ(loop->next, ops[7]);
    EXPECT_EQ(forIn->loopVar, instance_->FindName("c"));
    EXPECT_EQ(forIn->iterated, instance_->FindName("s"));
    EXPECT_EQ(forIn->bodyTarget, ops[8]);
    EXPECT_EQ(ops[8]->next, forIn);
    EXPECT_EQ(forIn->next, ops[9]);
}

// Layout: 2 "{", 3-4 the two cases, 5-7 their shared block, 8 default, 9-11 its block, 12 "}".
// Both cases point at the same opening brace at 5. Every brace, inner or outer, is owned by the
// switch.
TEST_F(CompilerStructure, SwitchRegistersEveryCaseOfABlock) {
    auto ops = Program(
        "x = 1\nswitch(x)\n{\ncase(1)\ncase(\"two\")\n{\ny = 1\n}\ndefault()\n{\ny = 0\n}\n}\n"
        "z = 1\n");
    ASSERT_EQ(Kinds(ops), "=s{cc{=}d{=}}=");
    auto* sw = dynamic_cast<engine::TagSwitch*>(ops[1]);
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->subject, instance_->FindName("x"));
    ASSERT_EQ(sw->cases.size(), 2u);
    EXPECT_EQ(sw->cases[0].first->ToInt(), 1);
    EXPECT_EQ(sw->cases[1].first->ToText(), "two");
    EXPECT_EQ(sw->cases[0].second, ops[5]);
    EXPECT_EQ(sw->cases[1].second, ops[5]);
    EXPECT_EQ(sw->defaultTarget, ops[9]);
    for (int i : {2, 5, 7, 9, 11, 12}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ops[i]->blockOwner, sw);
    }
    EXPECT_EQ(ops[12]->blockLink, ops[2]);
    EXPECT_EQ(sw->next, ops[13]);
}

// Float( is replaced by a factory making a plain operation, so the last statement compiles
// whatever the real built-in needs. The definition of f adds no operation to the main list
// ("=RRRv" is m=0, two calls, Eval, Float). Its body, the braces and a return, lives in f's own
// instance.
TEST_F(CompilerStructure, FunctionsCallsAndResultTargets) {
    auto fake = [](engine::BuiltinArgs, engine::TagTelBasic*) -> std::unique_ptr<TagOper> {
        return std::make_unique<TagOper>();
    };
    ReplaceBuiltin("Float(", fake);
    auto ops = Program(
        "function f(a)\n{\nreturn(a)\n}\nm = 0\nv = f(1)\nm[1] = f(2 + 3)\nw = Eval(\"1+2\")\n"
        "Float(v, 2)\n");
    ASSERT_EQ(Kinds(ops), "=RRRv");
    engine::TagTelBasic* f = instance_->FindFunction("f");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Variables().ParameterCount(), 1);
    ASSERT_EQ(f->Operations().size(), 3u);
    TagOper* open = f->Operations()[0].get();
    TagOper* close = f->Operations()[2].get();
    EXPECT_EQ(open->kind, '{');
    EXPECT_EQ(open->blockOwner, nullptr);
    EXPECT_EQ(open->blockLink, close);
    EXPECT_EQ(f->Operations()[1]->kind, 'r');
    EXPECT_EQ(close->next, nullptr);

    auto* call = dynamic_cast<engine::TagCall*>(ops[1]);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->callee, instance_->FindName("f"));
    EXPECT_EQ(call->resultTarget, instance_->FindName("v"));
    EXPECT_EQ(call->resultKey, nullptr);
    auto* keyed = dynamic_cast<engine::TagCall*>(ops[2]);
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(keyed->resultTarget, instance_->FindName("m"));
    EXPECT_EQ(keyed->resultKey->ToInt(), 1);
    // An argument with an operator is computed into a temporary first.
    ASSERT_EQ(keyed->preEvaluations.size(), 1u);
    EXPECT_EQ(keyed->args[0], keyed->preEvaluations[0]->result);
    EXPECT_EQ(ops[3]->resultTarget, instance_->FindName("w"));
    // A value built-in without a target gives its value to _retVal.
    EXPECT_EQ(ops[4]->resultTarget, instance_->FindName("_retVal"));
}

TEST_F(CompilerStructure, BuiltinGetsItsArgumentCellsInOrder) {
    static std::vector<engine::TagVar*> seen;
    seen.clear();
    // The lambda must convert to a plain factory pointer, so it cannot capture; a static vector
    // carries the argument cells out.
    ReplaceBuiltin("Play(", [](engine::BuiltinArgs args, engine::TagTelBasic*) {
        seen.assign(args.begin(), args.end());
        return std::make_unique<TagOper>();
    });
    auto ops = Program("f = \"a.wav\"\nPlay (f)\n");
    ASSERT_EQ(Kinds(ops), "=g");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], instance_->FindName("f"));
    // The source text keeps the blank before the bracket. index is the position in the main list.
    EXPECT_EQ(ops[1]->sourceText, "Play (f)");
    EXPECT_EQ(ops[1]->sourceLine, 2);
    EXPECT_EQ(ops[1]->index, 1);
}

TEST_F(CompilerStructure, HandlerStatementsRecordTheirIndex) {
    // The handler statements are at 1 and 3 of the main list, and the instance keeps those
    // indices.
    auto ops = Program("x = 1\nOnSysQuit()\nreturn(0)\nOnDisconn()\nreturn(0)\n");
    ASSERT_EQ(Kinds(ops), "=grgr");
    EXPECT_EQ(instance_->QuitHandlerIndex(), 1);
    EXPECT_EQ(instance_->DisconnHandlerIndex(), 3);
}

TEST_F(CompilerStructure, VariablesTakeTheStatementComment) {
    // The trailing comment of either form becomes the description, also for y, which y++ first
    // creates.
    Program("x = 1 // the counter\ny++ /* steps */\n");
    EXPECT_STREQ(instance_->FindName("x")->Description(), "the counter");
    EXPECT_STREQ(instance_->FindName("y")->Description(), "steps");
}

// After compiling, the empty f has no function, but its name cell stays, typed as a function with
// a null Function.
TEST_F(CompilerStructure, RemovedFunctionLeavesItsCellWithoutFunction) {
    Program("function f()\n{\n}\n");
    EXPECT_EQ(instance_->FindFunction("f"), nullptr);
    engine::TagVar* cell = instance_->FindName("f");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->Type(), engine::kTypeFunction);
    EXPECT_EQ(cell->Function(), nullptr);
}

TEST_F(CompilerStructure, TimerOfARemovedFunctionCallsForTheMainScript) {
    // a is gone and b remains. The timer found under "b" belongs to the main instance, and its
    // call's caller is the main instance too.
    Program("function b()\n{\n}\nfunction a()\n{\nStartTimer(b, 1)\n}\nStartTimer(b, 2)\n");
    EXPECT_EQ(instance_->FindFunction("a"), nullptr);
    ASSERT_NE(instance_->FindFunction("b"), nullptr);
    engine::TagTimer* timer = instance_->Timers()->Find("b");
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->instance, instance_.get());
    EXPECT_EQ(timer->call->caller, instance_.get());
}

TEST_F(CompilerStructure, IfChainRunsOnlyTheFirstBlockThatHolds) {
    // Trace: x is 2, so the first if fails and the else if x == 2 sets r to 2. The later x > 1
    // would also hold but is skipped, so r * 10 gives 20.
    EXPECT_EQ(RunAndRead("x = 2\nr = 0\nif(x == 1)\n{\nr = 1\n}\nelse if(x == 2)\n{\nr = 2\n}\n"
                         "else if(x > 1)\n{\nr = 3\n}\nelse\nr = 4\nr = r * 10\nreturn(r)\n",
                         "r"),
              20);
}

TEST_F(CompilerStructure, ForWithContinueRunsEveryPass) {
    // Trace: i 0 appends "0"; at i 1, continue skips the append but the step still runs; i 2
    // appends "2"; at i 3 the loop stops, leaving i at 3.
    instance_ = Compile(
        "s = \"\"\nfor(i = 0; i < 3; i++)\n{\nif(i == 1)\ncontinue;\ns = s + i\n}\nreturn(0)\n");
    ASSERT_EQ(instance_->InitRet(), 0) << ReadAll("errmsg0.txt");
    instance_->Run();
    EXPECT_EQ(instance_->FindName("s")->ToText(), "02");
    EXPECT_EQ(instance_->FindName("i")->ToInt(), 3);
}

TEST_F(CompilerStructure, BreakInASwitchLeavesTheLoop) {
    // Trace: k 1 adds 10 and then 1, giving 11. k 2 shares that case block, giving 22, and does
    // not fall into case(3). At k 3, break leaves the while, not just the switch, so the trailing
    // + 1 is skipped and 22 is returned.
    EXPECT_EQ(RunAndRead("k = 0\nc = 0\nwhile(1)\n{\nk++\nswitch(k)\n{\ncase(1)\ncase(2)\n{\n"
                         "c = c + 10\n}\ncase(3)\n{\nbreak;\n}\n}\nc = c + 1\n}\nreturn(c)\n",
                         "c"),
              22);
}

TEST_F(CompilerStructure, InnerLoopStartsAgainOnEveryOuterPass) {
    // The for's init runs again on each outer pass: 2 passes of 3 give 6.
    EXPECT_EQ(
        RunAndRead("t = 0\nw = 0\nwhile(w < 2)\n{\nw++\nfor(j = 0; j < 3; j++)\n{\nt++\n}\n}\n"
                   "return(t)\n",
                   "t"),
        6);
}

TEST_F(CompilerStructure, ForInVisitsEveryCharacter) {
    // Each character of "abc" is visited in order; the empty string runs the body zero times, so n
    // stays 0.
    instance_ = Compile(
        "s = \"abc\"\no = \"\"\nfor(ch in s)\no = o + ch + \"-\";\ne = \"\"\nn = 0\n"
        "for(ch in e)\nn++\nreturn(0)\n");
    ASSERT_EQ(instance_->InitRet(), 0) << ReadAll("errmsg0.txt");
    instance_->Run();
    EXPECT_EQ(instance_->FindName("o")->ToText(), "a-b-c-");
    EXPECT_EQ(instance_->FindName("n")->ToInt(), 0);
}

TEST_F(CompilerStructure, BuiltinResultGoesToRetValOrTheTarget) {
    // A blank may stand between a built-in's name and its bracket.
    instance_ = Compile(
        "s = \"abcd\"\nn = 0\nStrlen (s, n)\nr = _retVal\nk = Strlen(s + \"ef\", n)\nreturn(0)\n");
    ASSERT_EQ(instance_->InitRet(), 0) << ReadAll("errmsg0.txt");
    instance_->Run();
    EXPECT_EQ(instance_->FindName("r")->ToInt(), 4);
    EXPECT_EQ(instance_->FindName("k")->ToInt(), 6);
    EXPECT_EQ(instance_->FindName("n")->ToInt(), 6);
}

TEST_F(CompilerStructure, FunctionCallCopiesBackAndReturns) {
    // The parameter p, set to 5 inside f, is copied back into a. return(7) gives x 7, and
    // return(x) makes Run return 7.
    instance_ = Compile("function f(p)\n{\np = 5\nreturn(7)\n}\na = 1\nx = f(a)\nreturn(x)\n");
    ASSERT_EQ(instance_->InitRet(), 0) << ReadAll("errmsg0.txt");
    EXPECT_EQ(instance_->Run(), 7);
    EXPECT_EQ(instance_->FindName("a")->ToInt(), 5);
}

}  // namespace
