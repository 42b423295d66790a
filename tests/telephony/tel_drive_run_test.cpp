// The line host with real scripts on virtual lines: loading (threaded and not), failed
// compiles, the line table's limits, stopping running scripts (all, or one line), reloading,
// the pacing of the load and run threads, and shutting down while scripts run.
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <thread>

#include "engine/map_registry.h"
#include "monitor/line_record.h"
#include "telephony/line_sound.h"
#include "telephony/tel_drive.h"
#include "tests/telephony/line_host_fixture.h"

namespace {

using line_host_test::LineHostTest;
using line_host_test::RecordingClock;
using telephony::TagTelDrive;

// Loops for ever, 20 ms per round, without a quit handler.
constexpr const char* kLoopScript = "n = 1\nSleep(20)\n";
// Does not compile.
constexpr const char* kBadScript = "x = 1 +\n";
// Ends at once.
constexpr const char* kEndScript = "return(0)\n";

class TelDriveRun : public LineHostTest {
  protected:
    static engine::TagTelBasic* Basic(TagTelDrive& host, int line) {
        return host.Line(line)->pBasic.load();
    }
    bool WaitRunning(int line, int moreThan = 0) {
        return WaitFor([&] { return observer_.Operations(line) > moreThan; });
    }
};

TEST_F(TelDriveRun, RunLoadsEveryConfiguredLineAndStopsThemPromptly) {
    WriteAll("loop.kvs", kLoopScript);
    WriteAll("bad.kvs", kBadScript);
    // Blanks go and the comment is cut before a section is read; line 7 is beyond the four
    // lines and is ignored.
    auto host = MakeHost(
        "VIR_LINES_NUM=4\nLOAD_DELAY=5\n0 - 1 = lo op.kvs // two lines\n"
        "2=bad.kvs\n7=loop.kvs\n");
    ASSERT_EQ(host->Status(), 0);
    base::SetCloseing(true);
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    EXPECT_FALSE(base::IsCloseing());
    EXPECT_TRUE(host->RunStarted());
    EXPECT_TRUE(host->AllLoaded());
    ASSERT_TRUE(WaitRunning(0));
    ASSERT_TRUE(WaitRunning(1));

    EXPECT_EQ(Basic(*host, 0)->InitRet(), 0);
    EXPECT_EQ(Basic(*host, 0)->Line(), host->Line(0));
    EXPECT_EQ(host->Line(0)->loaded.load(), 1);
    EXPECT_EQ(host->Line(0)->scriptFile, "loop.kvs");
    EXPECT_EQ(Basic(*host, 2)->InitRet(), -2);
    EXPECT_EQ(Basic(*host, 3), nullptr);
    EXPECT_EQ(monitor_.CellText(0, monitor::kCellScript), "loop.kvs");
    EXPECT_EQ(monitor_.CellText(2, monitor::kCellScript), "bad.kvs");
    EXPECT_EQ(monitor_.CellText(2, monitor::kCellStatus), "加载不成功");
    EXPECT_EQ(observer_.Operations(2), 0);  // a failed line gets no run thread
    EXPECT_EQ(host->LoadLinesCount(), 2);   // nor is it counted as loaded
    EXPECT_TRUE(RawLogHas("0: new TagTelBasic(loop.kvs) OK. ret=0"));
    EXPECT_TRUE(RawLogHas("2: new TagTelBasic(bad.kvs) OK. ret=-2"));
    EXPECT_TRUE(RawLogHas("1:0, 'loop.kvs'"));
    EXPECT_EQ(host->KeyDisplayMode(0), 1);
    EXPECT_EQ(host->KeyDisplayMode(3), -1);

    // The monitor learns each line's key display mode from the host.
    monitor_.SetKeyDisplayModes(host.get());
    monitor::DispKeys(0, "123");
    EXPECT_EQ(monitor_.CellText(0, monitor::kCellKeys), "123");
    telephony::LineSound::Of(*Basic(*host, 0)).displayKeys = 2;
    monitor::DispKeys(0, "4567");
    EXPECT_EQ(monitor_.CellText(0, monitor::kCellKeys), "****");
    monitor::DispKeys(3, "89");  // no interpreter: nothing shown
    EXPECT_EQ(monitor_.CellText(3, monitor::kCellKeys), "");
    monitor_.SetKeyDisplayModes(nullptr);

    // A running line answers its talk time once connected, and its blocked word.
    host->Line(0)->pKvCall->SetState(telephony::kCallConnected);
    host->Line(0)->pKvCall->SetTalkStart(platform::TimeNow() - 30);
    int seconds = 0;
    int64_t start = 0;
    EXPECT_TRUE(host->GetTalkTime(0, seconds, start));
    EXPECT_GE(seconds, 30);
    EXPECT_LT(seconds, 40);
    EXPECT_EQ(host->GetBlockState(0), 0);
    host->Line(0)->pKvCall->SetState(telephony::kCallIdle);

    const uint32_t begin = platform::TickCount();
    host->CloseAllTelLine();
    EXPECT_LT(platform::TickCount() - begin, 3000u);  // far below the 35 s limit
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Basic(*host, i), nullptr) << i;
    EXPECT_EQ(observer_.Statuses(0), (std::vector<std::string>{"运行", "已停止"}));
    const int ran = observer_.Operations(0);
    platform::SleepMs(100);
    EXPECT_EQ(observer_.Operations(0), ran);  // nothing runs any more
}

TEST_F(TelDriveRun, TotalLinesNumLeavesLinesBeyondItUnloaded) {
    WriteAll("loop.kvs", kLoopScript);
    auto host = MakeHost("VIR_LINES_NUM=3\nTOTAL_LINES_NUM=1\nLOAD_DELAY=5\n0-2=loop.kvs\n");
    ASSERT_EQ(host->LineCount(), 1);
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    EXPECT_EQ(host->LoadLinesCount(), 1);
    uint8_t kind = 0;
    ASSERT_NE(host->GetCall(2, kind), nullptr);
    EXPECT_EQ(observer_.Operations(1) + observer_.Operations(2), 0);
}

TEST_F(TelDriveRun, LoadLineOnTheCallersThread) {
    WriteAll("loop.kvs", kLoopScript);
    WriteAll("bad.kvs", kBadScript);
    auto host = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0=loop.kvs\n");
    EXPECT_EQ(host->LoadLine(0, "loop.kvs", false), 0);
    EXPECT_EQ(host->LoadLine(1, "bad.kvs", false), -2);
    EXPECT_EQ(host->LoadLine(2, "loop.kvs", false), -1);
    // Before a Run, loading again replaces the interpreter.
    EXPECT_EQ(host->LoadLine(0, "bad.kvs", false), -2);
    EXPECT_EQ(host->Line(0)->scriptFile, "bad.kvs");
    EXPECT_EQ(Basic(*host, 0)->LoadMode(), 0);
    EXPECT_EQ(observer_.Operations(0), 0);  // loading alone runs nothing

    // While a Run is in effect, a loaded line keeps its interpreter.
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    engine::TagTelBasic* running = Basic(*host, 0);
    EXPECT_EQ(running->LoadMode(), 1);
    EXPECT_EQ(host->LoadLine(0, "bad.kvs", false), 0);
    EXPECT_EQ(Basic(*host, 0), running);
    EXPECT_EQ(host->Line(0)->scriptFile, "loop.kvs");
}

TEST_F(TelDriveRun, UnloadLineStopsOneRunningLineAndLeavesTheOthers) {
    WriteAll("loop.kvs", kLoopScript);
    auto host = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0-1=loop.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    ASSERT_TRUE(WaitRunning(1));
    EXPECT_EQ(host->UnloadLine(2), -1);
    EXPECT_EQ(host->UnloadLine(0), 0);
    EXPECT_EQ(Basic(*host, 0), nullptr);
    ASSERT_NE(Basic(*host, 1), nullptr);
    const int before = observer_.Operations(1);
    EXPECT_TRUE(WaitRunning(1, before));
}

TEST_F(TelDriveRun, ReloadRebuildsEachLineFromItsEditedFile) {
    WriteAll("loop.kvs", kLoopScript);
    auto host = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0-1=loop.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    ASSERT_TRUE(WaitRunning(1));
    engine::TagTelBasic* first0 = Basic(*host, 0);

    // Line 1 is in a call: its reload waits for the call to end.
    host->Line(1)->pKvCall->SetState(telephony::kCallConnected);
    WriteAll("loop.kvs", "m = 2\nSleep(20)\n");
    host->Reload();
    ASSERT_TRUE(WaitFor([&] { return observer_.Seen(0, "m = 2"); }));
    EXPECT_NE(Basic(*host, 0), first0);
    EXPECT_TRUE(RawLogHas("LineRunThread: 0."));
    EXPECT_EQ(host->CountWaitingReload(), 1);
    const int before = observer_.Operations(1);
    ASSERT_TRUE(WaitRunning(1, before + 2));
    EXPECT_FALSE(observer_.Seen(1, "m = 2"));

    host->Line(1)->pKvCall->SetState(telephony::kCallReleased);
    ASSERT_TRUE(WaitFor([&] { return observer_.Seen(1, "m = 2"); }));
    EXPECT_EQ(host->CountWaitingReload(), 0);
}

TEST_F(TelDriveRun, ReloadRestartsEverythingWhenALineHasStopped) {
    WriteAll("loop.kvs", kLoopScript);
    WriteAll("end.kvs", kEndScript);
    auto host = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0=loop.kvs\n1=end.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    ASSERT_TRUE(WaitFor([&] { return observer_.Statuses(1).size() == 2; }));
    engine::TagTelBasic* ended = Basic(*host, 1);
    EXPECT_TRUE(ended->Flags().stopped.Get());  // the interpreter stays after its script ended

    host->Reload();
    ASSERT_TRUE(WaitFor([&] { return observer_.Statuses(1).size() == 4; }));
    EXPECT_EQ(observer_.Statuses(0), (std::vector<std::string>{"运行", "已停止", "运行"}));
    EXPECT_EQ(host->CountWaitingReload(), 0);
}

TEST_F(TelDriveRun, PacingOfLoadAndRunThreads) {
    WriteAll("end.kvs", kEndScript);
    RecordingClock clock;
    base::SetLogLevel(3);  // the run log's "Run:" lines show when each script started
    auto host = MakeHost("VIR_LINES_NUM=3\nLOAD_DELAY=125\n0-2=end.kvs\n", {}, &clock);
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitFor([&] {
        for (int i = 0; i < 3; ++i) {
            if (observer_.Statuses(i).size() < 2) return false;
        }
        return true;
    }));
    // Run: 125 / 4 + 55 ms per line and 200 ms at the end; load threads of lines 1 and 2:
    // the 75 ms settle of the headroom wait; run threads: (line % 10) x 100 ms and the
    // 65 ms settle.
    EXPECT_EQ(clock.Totals(), (std::multiset<uint32_t>{3 * (31 + 55) + 200, 75, 75, 65, 165, 265}));
}

// CloseAllTelLine during a long load (12 lines, 15 s apart) stops the load at once: Run
// gives up the run lock within a pacing step instead of loading every line first.
TEST_F(TelDriveRun, CloseAllTelLineDuringTheLoadStopsLoading) {
    WriteAll("loop.kvs", kLoopScript);
    auto host = MakeHost("VIR_LINES_NUM=12\nLOAD_DELAY=60000\n0-11=loop.kvs\n");
    int result = 0;
    std::thread run([&] { result = host->Run("RoRurRun.cfg"); });
    ASSERT_TRUE(WaitFor([&] { return RawLogHas("12:0, 'loop.kvs'"); }));
    host->CloseAllTelLine();
    run.join();
    EXPECT_EQ(result, -3);
    EXPECT_FALSE(host->AllLoaded());
    EXPECT_TRUE(RawLogHas("Run stopped: the host is closing."));
    EXPECT_FALSE(RawLogHas("12:1, 'loop.kvs'"));
    EXPECT_EQ(Basic(*host, 0), nullptr);
    // A later Run of the closing host loads nothing.
    EXPECT_EQ(host->Run("RoRurRun.cfg"), -3);
    EXPECT_EQ(Basic(*host, 0), nullptr);
}

TEST_F(TelDriveRun, AScriptThatIgnoresTheQuitRequestGetsTheStopFlag) {
    // The quit handler never ends by itself; the host's 35 s pass at once on a manual clock.
    WriteAll("stubborn.kvs", "while(1)\n{\nSleep(10)\n}\nOnSysQuit()\nwhile(1)\n{\nSleep(10)\n}\n");
    platform::ManualClock clock(0, 1000);
    auto host = MakeHost("VIR_LINES_NUM=1\nLOAD_DELAY=5\n0=stubborn.kvs\n", {}, &clock);
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    const uint32_t before = clock.TickCount();
    host->CloseAllTelLine();
    EXPECT_GE(clock.TickCount() - before, 35000u);
    EXPECT_EQ(Basic(*host, 0), nullptr);
    EXPECT_EQ(observer_.Statuses(0), (std::vector<std::string>{"运行", "已停止"}));
}

// Sleep(-7) fails as an allocation that finds no memory; other values sleep as the
// fixture's Sleep( does.
class OutOfMemorySleep final : public engine::TagOper {
  public:
    OutOfMemorySleep(engine::BuiltinArgs args, engine::TagTelBasic*) : ms_(args[0]) {}
    int Run() override {
        if (ms_->ToInt() == -7) throw std::bad_alloc();
        platform::SleepMs(static_cast<uint32_t>(std::clamp(ms_->ToInt(), 0, 2000)));
        return 0;
    }

  private:
    engine::TagVar* ms_;
};

// A line that runs out of memory stops visibly and lets go of what it held, while the
// other lines go on and a quit does not wait for it.
TEST_F(TelDriveRun, ALineOutOfMemoryStopsAloneAndFreesItsMemory) {
    WriteAll("loop.kvs", kLoopScript);
    WriteAll("oom.kvs", "m[1] = \"x\" * 100000\nn[1] = 1\nm[2] = n\nSleep(-7)\nreturn(0)\n");
    const size_t mapsBefore = engine::TagMapObject::Instance().LiveCount();
    const engine::BuiltinFactory fixtureSleep =
        engine::ReplaceBuiltinFactoryForTest("Sleep(", &engine::MakeBuiltin<OutOfMemorySleep>);
    auto host = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0=oom.kvs\n1=loop.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitFor([&] { return !Alerts().empty(); }));
    EXPECT_EQ(Basic(*host, 0), nullptr);
    EXPECT_EQ(monitor_.CellText(0, monitor::kCellStatus), "Stopped: out of memory");
    EXPECT_EQ(Alerts(), (std::vector<std::string>{
                            "Line stopped|Line 0 (oom.kvs) stopped: out of memory; its memory "
                            "is freed"}));
    EXPECT_EQ(engine::TagMapObject::Instance().LiveCount(), mapsBefore);
    const int ran = observer_.Operations(1);
    EXPECT_TRUE(WaitRunning(1, ran + 2));  // the other line goes on
    const uint32_t begin = platform::TickCount();
    host->CloseAllTelLine();
    EXPECT_LT(platform::TickCount() - begin, 3000u);
    engine::ReplaceBuiltinFactoryForTest("Sleep(", fixtureSleep);
}

TEST_F(TelDriveRun, RunawayRecursionFitsTheLineStack) {
    // The run loop refuses calls beyond its depth limit; the deepest chain it allows must
    // fit a line thread's 512 KiB.
    WriteAll("deep.kvs", "function f(n)\n{\nk = n + 1\nf(k)\n}\nf(0)\nreturn(0)\n");
    auto host = MakeHost("VIR_LINES_NUM=1\nLOAD_DELAY=5\n0=deep.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitFor([&] { return observer_.Statuses(0).size() == 2; }));
    EXPECT_GT(observer_.Operations(0), 2 * engine::TagTelBasic::kMaxCallDepth);
}

TEST_F(TelDriveRun, DestroyingTheHostStopsRunningScriptsFirst) {
    WriteAll("loop.kvs", kLoopScript);
    auto host = MakeHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0-1=loop.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(WaitRunning(0));
    ASSERT_TRUE(WaitRunning(1));
    std::remove("RawLog.txt");
    host.reset();
    const std::vector<std::string> log = RawLog();
    auto at = [&](const std::string& text) {
        return std::find(log.begin(), log.end(), text) - log.begin();
    };
    EXPECT_LT(at("CloseAllTelLine(): 4"), at("pVirCard->FreeLine() OK."));
    EXPECT_LT(at("pVirCard->FreeLine() OK."), static_cast<long>(log.size()));
    EXPECT_EQ(observer_.Statuses(0), (std::vector<std::string>{"运行", "已停止"}));
    EXPECT_EQ(observer_.Statuses(1), (std::vector<std::string>{"运行", "已停止"}));
}

}  // namespace
