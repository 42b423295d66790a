// The lowered run loop against the general one: the same scripts run with
// the lowered form, without it, with an observer that wants every operation,
// with the breakpoint flag set, with timers and with handlers, and print the
// same; stops, pauses and quits from another thread take effect at an
// operation boundary inside a lowered loop.
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "compiler_fixture.h"
#include "engine/calculate.h"
#include "engine/call_ops.h"
#include "engine/lowered_program.h"
#include "engine/map_registry.h"
#include "engine/run_observers.h"

namespace {

namespace fs = std::filesystem;
using engine::TagTelBasic;

// Records every operation it hears; wanting them sends the run through the
// general loop.
class OperationRecorder : public engine::RunObserver {
  public:
    void OnOperation(TagTelBasic&, const engine::TagOper& op, bool, bool) override {
        ++count;
        last = op.index;
    }
    long count = 0;
    int last = -1;
};

// Hears pauses only, as the monitor does when no statement is shown: the
// lowered loop stays on.
class PauseWatcher : public engine::RunObserver {
  public:
    void OnOperation(TagTelBasic&, const engine::TagOper&, bool, bool) override {}
    bool WantsOperations() const override { return false; }
    void OnPaused(TagTelBasic& line) override {
        pausedAt = line.CurrentIndex();
        TagTelBasic* shown = line.ShownFunction();
        pausedInShown = shown != nullptr ? shown->CurrentIndex() : -1;
        line.Flags().stop.Set(true);
        line.Flags().paused.Set(false);
    }
    std::atomic<int> pausedAt{-2};
    std::atomic<int> pausedInShown{-2};
};

enum class Mode { kLowered, kGeneral, kObserved, kBreakpointFlag };
const char* const kModeNames[] = {"lowered", "general", "observed", "breakpoint flag"};

class LoweredRunTest : public CompilerTest {
  protected:
    void SetUp() override {
        CompilerTest::SetUp();
        mapsBefore_ = engine::TagMapObject::Instance().LiveCount();
    }
    void TearDown() override {
        engine::SetLoweredRun(true);
        EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), mapsBefore_);
        CompilerTest::TearDown();
    }

    using Prepare = std::function<void(TagTelBasic&)>;

    // Runs the script once in mode, after prepare (when set) has seen the
    // compiled program; answers what it printed, then its `_retVal`.
    std::string RunIn(Mode mode, const std::string& script, const Prepare& prepare = {}) {
        std::error_code ec;
        fs::remove("_stdout0.txt", ec);
        engine::SetLoweredRun(mode != Mode::kGeneral);
        auto main = Compile(script);
        EXPECT_EQ(main->InitRet(), 0) << Diagnostics();
        if (prepare) prepare(*main);
        OperationRecorder recorder;
        if (mode == Mode::kObserved) main->AddObserver(&recorder);
        if (mode == Mode::kBreakpointFlag) main->Flags().word.fetch_or(engine::kRunFlagBreakpoints);
        main->Run();
        if (mode == Mode::kObserved) {
            EXPECT_GT(recorder.count, 0);
            main->RemoveObserver(&recorder);
        }
        std::string out = ReadAll("_stdout0.txt");
        out += "|retVal " + main->Variables().RetVal().ToText();
        main.reset();
        engine::SetLoweredRun(true);
        return out;
    }
    // The script prints the same in every mode; answers the general loop's output.
    std::string ExpectSameInEveryMode(const std::string& script, const Prepare& prepare = {}) {
        const std::string general = RunIn(Mode::kGeneral, script, prepare);
        for (Mode mode : {Mode::kLowered, Mode::kObserved, Mode::kBreakpointFlag}) {
            EXPECT_EQ(RunIn(mode, script, prepare), general) << kModeNames[static_cast<int>(mode)];
        }
        return general;
    }

    size_t mapsBefore_ = 0;
};

// Every lowered instruction with its guards taken and failed, and the
// `_retVal` each statement kind leaves.
TEST_F(LoweredRunTest, ScriptsPrintTheSameInEveryMode) {
    const char* const scripts[] = {
        // while with break, continue, an if chain with else-if and else
        "s = 0\ni = 0\nwhile(i < 10)\n{\nif(i == 3)\n{\ni++\ncontinue;\n}\n"
        "if(i > 7)\n{\nbreak;\n}\nelse if(i == 5)\n{\ns = s + 100\n}\nelse\n{\n"
        "s = s + i\n}\ni++\n}\nPrint(\"s \" + s + \" r \" + _retVal)\nreturn(s)\n",
        // for with init and step, entered twice; single-statement bodies
        "t = 0\nr = 0\nwhile(r < 2)\n{\nfor(j = 0; j < 4; j++)\n{\nt = t + j * 2;\n}\nr++\n}\n"
        "k = 0\nwhile(k < 3)\nk++\nif(k == 3)\nPrint(\"k \" + k)\n"
        "Print(\"t \" + t + \" r \" + _retVal)\nreturn(t)\n",
        // the add guard: floats, texts, wrap-around, read-only targets
        "f = 1.5\nf = f + 1\ng = 2\ng = g + f\nq = \"q\"\nq = q + 1\nz = 2147483647\n"
        "z = z + 1\nc = 0\nwhile(c < \"3\")\n{\nc = c + 1\n}\n"
        "Print(f + \" \" + g + \" \" + q + \" \" + z + \" \" + c)\nreturn(0)\n",
        // texts compared, chains of +, a while on a text order
        "a = \"abc\"\nb = \"abd\"\ne = a == b\nl = a < b\nx = 1 + 2 + 3 + 4 + e;\n"
        "w = \"a\"\nwhile(w < \"aaaa\")\n{\nw = w + \"a\"\n}\n"
        "Print(\"e \" + e + \" l \" + l + \" x \" + x + \" w \" + w + \" r \" + _retVal)\n"
        "return(x)\n",
        // maps as records, reference counts kept over a loop
        "m[\"a\"] = 1\nm[\"b\"] = m[\"a\"] + 1;\nn = 0\nwhile(n < 5)\n{\n"
        "m[\"a\"] = m[\"a\"] + n;\nh = m\nn++\n}\nif(m[\"b\"] == 2)\n{\nPrint(\"map \" + m[\"a\"])\n}\n"
        "h = 0\nreturn(m[\"a\"])\n",
        // element reads and integer element writes through the site caches: hits,
        // a key erased between two rounds, a key that changes, a text element into
        // a cell holding the same text, a cell that is no map, then turned into one,
        // a write whose operands stop being integers; if( on a calculation list
        "r[\"n\"] = 0\nr[\"menu\"] = \"main\"\nk = \"n\"\nx = 5\ni = 0\nc = 0\nwhile(i < 6)\n{\n"
        "t = r[\"n\"]\nr[\"n\"] = t + 2\nr[k] = r[k] * 3;\nmenu = r[\"menu\"]\n"
        "if(r[\"menu\"] == \"main\")\n{\nc++\n}\nelse\n{\nc = c - 100\n}\n"
        "if(i == 2)\n{\nr[\"menu\"] = \"other\"\nr[\"gone\"] = 1\nz = r >> \"gone\"\n}\n"
        "if(i == 3)\n{\nz = r >> \"n\"\nk = \"m\"\n}\n"
        "y = x[\"a\"]\nx[\"a\"] = i + 1\nif(i == 4)\n{\nt = \"4\"\n}\nr[\"s\"] = t + 1\ni++\n}\n"
        "Print(\"e \" + r[\"n\"] + \" \" + r[\"m\"] + \" \" + r[\"s\"] + \" \" + x[\"a\"] + \" \" + c + \" \" + menu + \" \" + y)\n"
        "r = 0\nx = 0\nreturn(c)\n",
        // quick built-ins run in place: the result of one kind and the value of
        // the other ('v', Substr) left in `_retVal` for the next statement that
        // reads it, `_retVal` as an argument, a result target, failures, and a
        // quick built-in inside a called function
        "function part(t, k)\n{\nw = \"\"\nSubstr(t, k, 2, w)\nUpper(w)\nreturn(w)\n}\n"
        "keys = \" 139#x \"\nc = 0\nat = 0\nTrim(keys)\nlen = 0\nStrlen(keys, len)\nj = 0\nd = \"\"\nkey = \"\"\n"
        "while(j < len)\n{\nSubstr(keys, j, 1, key)\nif(key == \"#\")\n{\nbreak;\n}\n"
        "d = d + key\nj++\n}\nr1 = _retVal\nSubstr(keys, 1, 2, key)\nr2 = _retVal\n"
        "Strlen(keys, len)\nr3 = _retVal\nStrlen(_retVal, len)\nr4 = len\n"
        "s = Substr(keys, 0, 3, key)\nSubstr(keys, 9, 1, key)\nr5 = _retVal\n"
        "p = part(keys, 3)\nAsc(keys, 0, c)\nStrstr(keys, \"#\", at)\n"
        "sv = \"\"\nfv = 0\niv = 0\nhv = \"\"\ntv = 0\nStr(3.25, 0, 1, sv)\nr6 = _retVal\n"
        "Float(\"1,234.5\", fv)\nr7 = _retVal\nInt(\"0x1F\", iv)\nHex(iv, 4, hv)\nType(hv, tv)\n"
        "Print(\"q \" + d + \" \" + r1 + \" \" + r2 + \" \" + r3 + \" \" + r4 + \" \" + s + \" \" + r5 + \" \" + p + \" \" + c + \" \" + at)\n"
        "Print(\"t \" + sv + \" \" + r6 + \" \" + fv + \" \" + r7 + \" \" + iv + \" \" + hv + \" \" + tv + \" \" + _retVal)\n"
        "return(len)\n",
        // functions: calls, recursion and a loop inside the function
        "function sum(p)\n{\nq = 0\nv = 0\nwhile(v < p)\n{\nq = q + v\nv++\n}\nreturn(q)\n}\n"
        "function fact(p)\n{\nif(p < 2)\n{\nreturn(1)\n}\np1 = p - 1\nr = fact(p1)\nreturn(p * r)\n}\n"
        "a1 = sum(10)\na2 = fact(6)\ny = a1 + a2\nPrint(\"y \" + y + \" r \" + _retVal)\nreturn(y)\n",
        // statements that read _retVal stay general and see every result
        "s = \"abc\"\nn = 0\nStrlen(s, n)\nc = 0\nwhile(_retVal == 3)\n{\nc++\nStrlen(s, n)\n}\n"
        "x = 1\nd = _retVal\nif(c == 1)\n{\nb = _retVal\n}\nPrint(c + \" \" + d + \" \" + b)\nreturn(0)\n",
        // an endless restart ended by its own count
        "pass = pass + 1\nif(pass == 3)\n{\nreturn(pass)\n}\n",
        // calls run inside the lowered loop: a built-in in the callee hands the
        // rest of it to the general loop, a callee without return( leaves its
        // last result, return( from inside a loop, calls that fail, a function
        // changed in the callee cell between two runs of one call
        "function len(t)\n{\nn = 0\nStrlen(t, n)\nk = 0\nwhile(k < 3)\n{\nk++\nif(k == n)\n{\n"
        "return(k * 10)\n}\n}\nreturn(n)\n}\n"
        "function none(p)\n{\np = p + 1\n}\n"
        "function twice(p)\n{\nreturn(p * 2)\n}\n"
        "a = len(\"ab\")\nb = len(\"abcdef\")\nc = 5\nnone(c)\nd = _retVal\n"
        "f = twice\ne = 0\nw = 0\nwhile(w < 3)\n{\nf(w)\ne = e + _retVal\nif(w == 1)\n{\nf = len\n}\nw++\n}\n"
        "g = 4\ng(1)\nx = _retVal\nf(1, 2)\ny = _retVal\n"
        "Print(\"r \" + a + \" \" + b + \" \" + c + \" \" + d + \" \" + e + \" \" + x + \" \" + y)\nreturn(b)\n",
        // maps through calls: a map argument changed in the callee, a map made and
        // returned, a map made and dropped in the callee, a result into a map element
        "function put(m, k)\n{\nm[k] = k * 2\nreturn(k)\n}\n"
        "function make(n)\n{\nr[\"n\"] = n\ntmp[\"x\"] = 1\nreturn(r)\n}\n"
        "function plain(n)\n{\nreturn(n + 1)\n}\n"
        "mm[0] = 0\ni = 0\nwhile(i < 4)\n{\nput(mm, i)\nrec = make(i)\nhold[i] = plain(i)\ni++\n}\n"
        "Print(\"m \" + mm[1] + \" \" + mm[3] + \" \" + rec[\"n\"] + \" \" + hold[3])\n"
        "mm = 0\nrec = 0\nhold = 0\nreturn(i)\n",
        // functions that return at once: maps in their parameters and their
        // value, a text argument, arguments of every kind kept as they were
        "function first(m, k)\n{\nreturn(m[k] + 1)\n}\nfunction same(m)\n{\nreturn(m)\n}\n"
        "function both(a, b)\n{\nreturn(a + b)\n}\n"
        "r[\"a\"] = 4\ni = 0\ns = 0\nt = \"x\"\nwhile(i < 3)\n{\nf = first(r, \"a\")\n"
        "s = s + f\nq = same(r)\nt = both(t, i)\ni++\n}\n"
        "Print(\"k \" + s + \" \" + q[\"a\"] + \" \" + t + \" \" + i)\nr = 0\nq = 0\nreturn(s)\n",
        // a condition m[k] == v: a text element, an integer element against a
        // text, an absent key, the element and the key changed between rounds
        "m[\"a\"] = \"yes\"\nm[\"b\"] = 5\nk = \"a\"\nn = 0\ni = 0\nwhile(i < 4)\n{\n"
        "if(m[k] == \"yes\")\n{\nn = n + 1\n}\nif(m[\"b\"] == \"5\")\n{\nn = n + 10\n}\n"
        "if(m[\"zz\"] == \"\")\n{\nn = n + 100\n}\nif(i == 1)\n{\nm[\"a\"] = \"no\"\n}\n"
        "if(i == 2)\n{\nk = \"b\"\n}\ni++\n}\nPrint(\"e \" + n)\nm = 0\nreturn(n)\n",
        // deep recursion through the lowered loop, and past the depth limit
        "function down(p)\n{\nif(p == 0)\n{\nreturn(0)\n}\nq = p - 1\nr = down(q)\nreturn(r + 1)\n}\n"
        "a = down(150)\nb = down(250)\nPrint(\"d \" + a + \" \" + b)\nreturn(a)\n",
        // a block's "{" stepped over by its condition or by a call still leaves
        // its result 0 in `_retVal` for a first statement that reads it; the
        // last result reaches return(_retVal)
        "function f(p)\n{\nv = _retVal\nreturn(p + v)\n}\n"
        "function g(p)\n{\np = p + 1\nreturn(_retVal)\n}\n"
        "a = f(5)\nb = f(7)\ni = 0\nw = 9\nwhile(i < 2)\n{\nw = w + _retVal\ni = i + 3\n}\n"
        "if(i == 3)\n{\nu = _retVal\n}\nc = g(4)\nd = g(c)\n"
        "Print(\"o \" + a + \" \" + b + \" \" + w + \" \" + u + \" \" + c + \" \" + d)\nreturn(a)\n",
        // a timer started inside a called function is ticked from then on
        "count = 0\nfunction tick()\n{\ncount++\n}\nfunction start()\n{\nStartTimer(tick, 0.05)\nreturn(1)\n}\n"
        "s = start()\nwhile(count < 2)\n{\n}\nStopTimer(0)\nPrint(\"count \" + count + \" \" + s)\nreturn(0)\n",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        ExpectSameInEveryMode(script);
    }
}

// A function that returns at once whose value is computed into its parameter,
// or into the call's argument cell, still has its arguments copied out, so
// the argument ends with what the parameter holds. The compiler makes no such
// calculation today (an expression assigns nothing): the test rewires the
// compiled `return(p + 1)`.
TEST_F(LoweredRunTest, CopyOutWhenAReturnWritesAParameterOrAnArgument) {
    const std::string script =
        "function f(p)\n{\nreturn(p + 1)\n}\nx = 1\ny = f(x)\nPrint(\"x \" + x)\nreturn(0)\n";
    // Where the return('s calculation writes: the parameter, or the caller's x.
    const struct {
        bool intoParameter;
        const char* printed;
    } cases[] = {{true, "x 2|retVal 0"}, {false, "x 1|retVal 0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.intoParameter ? "parameter" : "argument");
        const Prepare rewire = [&c](TagTelBasic& main) {
            TagTelBasic* f = main.FindFunction("f");
            ASSERT_NE(f, nullptr);
            for (auto& op : f->Operations()) {
                if (dynamic_cast<engine::TagReturn*>(op.get()) == nullptr) continue;
                ASSERT_EQ(op->preEvaluations.size(), 1u);
                op->preEvaluations.front()->calculations.back().dest =
                    c.intoParameter ? &f->Variables().Parameter(0)
                                    : main.Variables().FindOwn("x");
            }
        };
        EXPECT_EQ(ExpectSameInEveryMode(script, rewire), c.printed);
    }
}

// The golden scripts of the language run in-process in every mode: timers,
// Eval(, handlers, recursion and the statement values included.
TEST_F(LoweredRunTest, GoldenLanguageScriptsPrintTheSameInEveryMode) {
    const fs::path root = fs::path(WINDRELLE_SOURCE_DIR) / "tests" / "scripts";
    int count = 0;
    for (const char* folder : {"control", "runloop", "operators", "maps", "functions"}) {
        for (const auto& entry : fs::directory_iterator(root / folder)) {
            if (entry.path().extension() != ".kvs") continue;
            SCOPED_TRACE(entry.path().string());
            ExpectSameInEveryMode(ReadAll(entry.path().string()));
            ++count;
        }
    }
    for (const char* name : {"events/timer.kvs", "events/eval.kvs"}) {
        SCOPED_TRACE(name);
        ExpectSameInEveryMode(ReadAll((root / name).string()));
        ++count;
    }
    EXPECT_GT(count, 10);
}

// A quit request, a pause and a stop from another thread reach a loop that
// runs lowered at an operation boundary: the handler runs, the pause is
// heard with the index of an operation of the loop.
TEST_F(LoweredRunTest, FlagsFromAnotherThreadStopALoweredLoop) {
    const std::string script =
        "i = 0\nwhile(1)\n{\ni = i + 1\n}\nreturn(0)\n"
        "OnSysQuit()\nPrint(\"quit handler\")\nreturn(1)\n";
    {
        auto main = Compile(script);
        ASSERT_EQ(main->InitRet(), 0) << Diagnostics();
        std::thread quitter([&main] {
            while (main->CurrentIndex() < 1)
                std::this_thread::yield();
            main->Flags().quitRequest.Set(true);
        });
        main->Run();
        quitter.join();
        EXPECT_EQ(ReadAll("_stdout0.txt"), "quit handler");
    }
    {
        auto main = Compile(script);
        ASSERT_EQ(main->InitRet(), 0);
        PauseWatcher watcher;
        main->AddObserver(&watcher);
        std::thread pauser([&main] {
            while (main->CurrentIndex() < 1)
                std::this_thread::yield();
            main->Flags().paused.Set(true);
        });
        main->Run();
        pauser.join();
        main->RemoveObserver(&watcher);
        // while, "{", the addition or "}"
        EXPECT_GE(watcher.pausedAt.load(), 1);
        EXPECT_LE(watcher.pausedAt.load(), 4);
    }
}

// A quit and a breakpoint reach a script that spends its time in calls the
// lowered loop runs itself: the quit ends every function and the handler
// runs; a breakpoint on a statement of the function pauses there.
TEST_F(LoweredRunTest, FlagsReachCallsInsideTheLoweredLoop) {
    const std::string script =
        "function step(p)\n{\nq = p + 1\nreturn(q)\n}\n"
        "function outer(p)\n{\nr = step(p)\nreturn(r)\n}\n"
        "i = 0\nwhile(1)\n{\ni = outer(i)\n}\nreturn(0)\n"
        "OnSysQuit()\nPrint(\"quit\")\nreturn(1)\n";
    {
        auto main = Compile(script);
        ASSERT_EQ(main->InitRet(), 0) << Diagnostics();
        TagTelBasic* step = main->FindFunction("step");
        ASSERT_NE(step, nullptr);
        std::thread quitter([step, &main] {
            while (step->CurrentIndex() < 1)
                std::this_thread::yield();
            main->Flags().quitRequest.Set(true);
        });
        main->Run();
        quitter.join();
        EXPECT_EQ(ReadAll("_stdout0.txt"), "quit");
    }
    {
        auto main = Compile(script);
        ASSERT_EQ(main->InitRet(), 0);
        TagTelBasic* step = main->FindFunction("step");
        ASSERT_NE(step, nullptr);
        PauseWatcher watcher;
        main->AddObserver(&watcher);
        std::thread debugger([step] {
            while (step->CurrentIndex() < 1)
                std::this_thread::yield();
            step->SetBreakpointAt(1, true);  // q = p + 1
        });
        main->Run();
        debugger.join();
        main->RemoveObserver(&watcher);
        EXPECT_EQ(watcher.pausedInShown.load(), 1);
        main->ClearAllBreakpoints();
    }
    {
        // A function that returns at once runs without a frame of its own;
        // a breakpoint on its return( still stops there.
        auto main = Compile("function next(p)\n{\nreturn(p + 1)\n}\n"
                            "i = 0\nwhile(1)\n{\ni = next(i)\n}\nreturn(0)\n");
        ASSERT_EQ(main->InitRet(), 0);
        TagTelBasic* next = main->FindFunction("next");
        ASSERT_NE(next, nullptr);
        const engine::TagVar* i = main->Variables().FindOwn("i");
        ASSERT_NE(i, nullptr);
        PauseWatcher watcher;
        main->AddObserver(&watcher);
        std::thread debugger([next, i] {
            while (i->IntField() < 1000)
                std::this_thread::yield();
            next->SetBreakpointAt(1, true);  // return(p + 1)
        });
        main->Run();
        debugger.join();
        main->RemoveObserver(&watcher);
        EXPECT_EQ(watcher.pausedInShown.load(), 1);
        main->ClearAllBreakpoints();
    }
}

// A breakpoint set while a loop runs lowered stops the run on that operation.
TEST_F(LoweredRunTest, BreakpointSetDuringALoweredLoopIsHit) {
    auto main = Compile("i = 0\nwhile(1)\n{\ni = i + 1\n}\nreturn(0)\n");
    ASSERT_EQ(main->InitRet(), 0);
    PauseWatcher watcher;
    main->AddObserver(&watcher);
    std::thread debugger([&main] {
        while (main->CurrentIndex() < 1)
            std::this_thread::yield();
        main->SetBreakpointAt(3, true);  // i = i + 1
    });
    main->Run();
    debugger.join();
    main->RemoveObserver(&watcher);
    EXPECT_EQ(watcher.pausedAt.load(), 3);
    main->ClearAllBreakpoints();
    EXPECT_EQ(main->Flags().word.load() & engine::kRunFlagBreakpoints, 0u);
}

}  // namespace
