// The lines' run status and executed statements reach the line monitor: "运行" while a
// script runs and "已停止" once it ended, the statement shown by a publish under each
// statement display mode (a function's statements on its line's row), and instances that
// go (reload, unload) are never read again by a publish running beside them.
#include "monitor/line_run_observer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "monitor/display.h"
#include "monitor/line_record.h"
#include "tests/telephony/line_host_fixture.h"

namespace {

using line_host_test::LineHostTest;
using monitor::kCellRunInfo;
using monitor::kCellStatus;

// Loops for ever in a function, waiting in two statements in turn, so that a publish
// finds a new statement to show every 20 ms; a quit or reload request runs the handler,
// which ends.
constexpr const char* kLoopScript =
    "function f()\n{\nSleep(20) // in f\n}\nwhile(1)\n{\nf()\nSleep(20) // in main\n}\n"
    "OnSysQuit()\nn = 1 // quitting\nreturn(0)\n";
constexpr const char* kInF = "Sleep(20) // in f";

class LineRunObserverTest : public LineHostTest {
  protected:
    std::unique_ptr<telephony::TagTelDrive> StartHost(const std::string& cfgText) {
        auto host = MakeHost(cfgText, {}, nullptr, &lines_);
        lines_.SetLineCount(host->LineCount());
        return host;
    }
    // Publishes until line's statement cell shows text (at most 10 s).
    bool PublishUntil(int line, const std::string& text) {
        return WaitFor([&] {
            lines_.Publish();
            return monitor_.CellText(line, kCellRunInfo) == text;
        });
    }
    engine::TagTelBasic* Basic(telephony::TagTelDrive& host, int line) {
        return host.Line(line)->pBasic.load();
    }

    monitor::LineRunObserver lines_;
};

TEST_F(LineRunObserverTest, StatusAndStatementOfEachLineReachTheMonitor) {
    WriteAll("loop.kvs", kLoopScript);
    WriteAll("end.kvs", "Sleep(50)\nreturn(0)\n");
    auto host = StartHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0=loop.kvs\n1=end.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);

    // Line 1 ends by return(: stopped, and its last statement is the one shown.
    ASSERT_TRUE(WaitFor([&] { return monitor_.LineState(1) == 4; }));
    EXPECT_EQ(monitor_.CellText(1, kCellStatus), "已停止");
    ASSERT_TRUE(PublishUntil(1, "return(0)"));

    // Line 0 runs on; the statement it blocks in belongs to a function.
    ASSERT_TRUE(PublishUntil(0, kInF));
    EXPECT_EQ(monitor_.LineState(0), 3);
    EXPECT_EQ(monitor_.CellText(0, kCellStatus), "运行");

    // IS_DISP_SENTE 2: only the note after "//".
    cfg_.isDispSente = 2;
    ASSERT_TRUE(PublishUntil(0, " in f"));

    // IS_DISP_SENTE 0: publishing shows nothing although the line keeps executing.
    cfg_.isDispSente = 0;
    monitor::DispUserText(0, -1, "mark");
    for (int i = 0; i < 10; ++i) {
        lines_.Publish();
        platform::SleepMs(10);
    }
    EXPECT_EQ(monitor_.CellText(0, kCellRunInfo), "mark");

    // Nothing is shown while the shell is closing.
    cfg_.isDispSente = 1;
    base::SetCloseing(true);
    EXPECT_EQ(lines_.Publish(), 0);
    EXPECT_EQ(monitor_.CellText(0, kCellRunInfo), "mark");
    base::SetCloseing(false);

    host->CloseAllTelLine();
    EXPECT_EQ(monitor_.LineState(0), 4);
    EXPECT_EQ(monitor_.CellText(0, kCellStatus), "已停止");
}

TEST_F(LineRunObserverTest, InstancesThatGoAreNeverReadByAPublish) {
    WriteAll("loop.kvs", kLoopScript);
    auto host = StartHost("VIR_LINES_NUM=2\nLOAD_DELAY=5\n0-1=loop.kvs\n");
    ASSERT_EQ(host->Run("RoRurRun.cfg"), 0);
    ASSERT_TRUE(PublishUntil(0, kInF));

    // The reload runs the quit handler after this publish and deletes the instance: the
    // publish that follows must not read the handler's operations, which are gone.
    for (int round = 0; round < 2; ++round) {
        lines_.Publish();
        engine::TagTelBasic* old = Basic(*host, 0);
        host->Reload();
        ASSERT_TRUE(WaitFor([&] {
            engine::TagTelBasic* now = Basic(*host, 0);
            return now != nullptr && now != old;
        }));
        lines_.Publish();
        ASSERT_TRUE(PublishUntil(0, kInF));  // the new instance's statements show
    }

    // Reloads and an unload while a publish runs all the time (every millisecond: a busy
    // process would hold the compiles back in their CPU headroom waits).
    std::atomic<bool> done{false};
    std::thread publisher([&] {
        while (!done.load()) {
            lines_.Publish();
            platform::SleepMs(1);
        }
    });
    for (int round = 0; round < 3; ++round) {
        engine::TagTelBasic* old = Basic(*host, 1);
        host->Reload();
        const bool rebuilt = WaitFor([&] {
            engine::TagTelBasic* now = Basic(*host, 1);
            return now != nullptr && now != old;
        });
        EXPECT_TRUE(rebuilt) << round;
        if (!rebuilt) break;
    }
    EXPECT_EQ(host->UnloadLine(0), 0);
    EXPECT_EQ(host->UnloadLine(1), 0);
    done.store(true);
    publisher.join();
    lines_.Publish();
}

}  // namespace
