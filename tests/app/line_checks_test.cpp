// The main timer's line checks: blocked trunks, failed and ended lines in the error count,
// connected lines with their talk time, the early stop when the system closes, and the
// warning state that follows the count.
#include "app/line_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/closing_flag.h"
#include "monitor/line_monitor.h"
#include "monitor/line_record.h"
#include "platform/clock.h"
#include "telephony/kv_call.h"
#include "telephony/tel_drive.h"
#include "tests/telephony/line_host_fixture.h"

namespace {

using monitor::ColorPair;
using monitor::TagMonitor;

// Counts the cell changes told to the monitoring side, per line.
class CountingListener final : public monitor::CellChangeListener {
  public:
    void MarkCellChanged(int line, int, int, int) override {
        if (line >= 0 && line < 8) ++marks[line];
        if (onMark) onMark(line);
    }
    int marks[8] = {};
    std::function<void(int)> onMark;
};

// Lines with interpreters on a real host: every line of "idle.kvs" is compiled on the
// test's thread (no run thread), so its monitor state comes from DispMonitor only.
class LineChecks : public line_host_test::LineHostTest {
  protected:
    void SetUp() override {
        LineHostTest::SetUp();
        base::SetCloseing(false);
        WriteAll("idle.kvs", "Sleep(1)\n");
    }
    // A host of lineCount virtual lines, all loaded, and a monitor that shows them running.
    void Build(int lineCount) {
        mon_.reset();
        host_.reset();
        host_ = MakeHost("VIR_LINES_NUM=" + std::to_string(lineCount) + "\n");
        ASSERT_EQ(host_->LineCount(), lineCount);
        for (int i = 0; i < lineCount; ++i)
            ASSERT_EQ(host_->LoadLine(i, "idle.kvs", false), 0);
        mon_ = std::make_unique<TagMonitor>(lineCount, cfg_);
        mon_->DispMonitor(*host_, lineCount, true);
        mon_->SetCellChangeListener(&listener_);
    }
    void TearDown() override {
        if (mon_) mon_->SetCellChangeListener(nullptr);
        host_.reset();
        LineHostTest::TearDown();
    }
    telephony::TagKvCall& Call(int line) { return *host_->Line(line)->pKvCall; }
    std::string Status(int line) { return mon_->CellText(line, monitor::kCellStatus); }
    int Tick() { return app::CheckLines(host_.get(), *mon_, cfg_); }

    std::unique_ptr<telephony::TagTelDrive> host_;
    std::unique_ptr<TagMonitor> mon_;
    CountingListener listener_;
};

TEST_F(LineChecks, BlockedTrunkShowsOnceAndCountsInItsTickOnly) {
    for (bool english : {false, true}) {
        SCOPED_TRACE(english);
        cfg_.languageType = english;
        Build(32);
        ASSERT_EQ(mon_->LineState(0), monitor::kStateRunning);
        Call(0).SetBlocked(1);
        Call(1).SetBlocked(1);   // not the first channel of a trunk: not looked at
        Call(30).SetBlocked(1);  // first channel of the second trunk
        EXPECT_EQ(Tick(), 2);
        EXPECT_EQ(Status(0), english ? "Blocked" : "堵塞");
        EXPECT_EQ(Status(30), english ? "Blocked" : "堵塞");
        EXPECT_EQ(Status(1), english ? "Running" : "运行");
        EXPECT_EQ(mon_->BlockedWord(0), 1);
        EXPECT_EQ(mon_->LineState(0), monitor::kStateRunning);
        // Cells 0-4 were written again and take the blocked colours.
        EXPECT_EQ(mon_->StatusColorIndexes(0), (ColorPair{14, 4}));
        EXPECT_TRUE(mon_->IsCellChanged(0, monitor::kCellLine));

        const int marks = listener_.marks[0];
        EXPECT_EQ(Tick(), 0);  // still blocked: no longer counted, nothing shown again
        EXPECT_EQ(listener_.marks[0], marks);
        EXPECT_EQ(Status(0), english ? "Blocked" : "堵塞");

        Call(0).SetBlocked(0);
        EXPECT_EQ(Tick(), 0);
        EXPECT_EQ(Status(0), english ? "Running" : "运行");
        EXPECT_EQ(mon_->BlockedWord(0), 0);
        EXPECT_EQ(mon_->StatusColorIndexes(0), (ColorPair{0, 15}));
        mon_->SetCellChangeListener(nullptr);
    }
}

TEST_F(LineChecks, ConnectedLineShowsItsTalkTime) {
    struct Case {
        bool english;
        int talkTime;
        const char* first;   // after 65 s of talk
        const char* second;  // one second later
    };
    const Case cases[] = {
        {false, 1, "连通 1:05", "连通 1:06"},
        {true, 1, "Conn 1:05", "Conn 1:06"},
        {false, 0, "连通", "连通"},
        {true, 0, "Conn", "Conn"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        cfg_.languageType = c.english;
        cfg_.isDispTalktime = c.talkTime;
        Build(2);
        platform::ManualClock clock(0, 1'000'000);
        Call(1).SetClock(clock);
        Call(1).SetTalkStart(1'000'000 - 65);
        Call(1).SetState(telephony::kCallConnected);

        EXPECT_EQ(Tick(), 0);
        EXPECT_EQ(Status(1), c.first);
        EXPECT_TRUE(mon_->IsLineConnected(1));
        EXPECT_FALSE(mon_->IsLineConnected(0));
        EXPECT_EQ(mon_->StatusColorIndexes(1), (ColorPair{1, 14}));  // blue on yellow

        // Each tick advances the time shown; without the time nothing is written again.
        const int marks = listener_.marks[1];
        clock.Advance(1000);
        EXPECT_EQ(Tick(), 0);
        EXPECT_EQ(Status(1), c.second);
        EXPECT_EQ(listener_.marks[1] != marks, c.talkTime != 0);

        Call(1).SetState(telephony::kCallReleased);
        EXPECT_EQ(Tick(), 0);
        EXPECT_EQ(Status(1), c.english ? "Running" : "运行");
        EXPECT_FALSE(mon_->IsLineConnected(1));
        EXPECT_EQ(mon_->StatusColorIndexes(1), (ColorPair{0, 15}));
        mon_->SetCellChangeListener(nullptr);
        Call(1).SetClock(platform::SystemClock());
    }
}

// Without a line host: monitor states alone decide the count.
class LineChecksNoHost : public ::testing::Test {
  protected:
    void SetUp() override { base::SetCloseing(false); }
    void TearDown() override { base::SetCloseing(true); }
    base::TagRunCfg cfg_;
    TagMonitor mon_{5, cfg_};
};

TEST_F(LineChecksNoHost, FailedAndEndedLinesCountOnEveryTick) {
    mon_.DispStatus(0, "已停止");
    mon_.DispStatus(1, "初始化失败");
    mon_.DispStatus(2, "未配置");
    mon_.DispStatus(3, "加载...");
    mon_.DispStatus(4, "加载不成功");  // keeps the loading state
    for (int tick = 0; tick < 3; ++tick)
        EXPECT_EQ(app::CheckLines(nullptr, mon_, cfg_), 2) << tick;
}

TEST_F(LineChecksNoHost, ClosingStopsThePass) {
    // Line 0 runs with a blocked word left from before, so the pass writes it first; the
    // other lines have ended and would each count.
    mon_.DispStatus(0, "运行");
    mon_.SetBlockedWord(0, 5);
    for (int line = 1; line < 5; ++line)
        mon_.DispStatus(line, "已停止");
    EXPECT_EQ(app::CheckLines(nullptr, mon_, cfg_), 4);
    EXPECT_EQ(mon_.BlockedWord(0), 0);

    mon_.SetBlockedWord(0, 5);
    CountingListener listener;
    listener.onMark = [](int) { base::SetCloseing(true); };
    mon_.SetCellChangeListener(&listener);
    EXPECT_EQ(app::CheckLines(nullptr, mon_, cfg_), 0);
    mon_.SetCellChangeListener(nullptr);
    for (int line = 1; line < 5; ++line)
        EXPECT_EQ(listener.marks[line], 0) << line;
}

TEST(LineAlarm, ChangesWhenTheCountChanges) {
    app::LineAlarm alarm;
    EXPECT_FALSE(alarm.Warning());
    EXPECT_FALSE(alarm.Update(0));
    EXPECT_TRUE(alarm.Update(2));
    EXPECT_TRUE(alarm.Warning());
    EXPECT_FALSE(alarm.Update(2));
    EXPECT_TRUE(alarm.Update(1));
    EXPECT_TRUE(alarm.Update(0));
    EXPECT_FALSE(alarm.Warning());
    EXPECT_STREQ(app::AlarmTipText(0, true), "Windrelle CTI Server");
    EXPECT_STREQ(app::AlarmTipText(0, false), "Windrelle语音平台");
    EXPECT_STREQ(app::AlarmTipText(3, true), "Err: Lines Block or Quit!");
    EXPECT_STREQ(app::AlarmTipText(1, false), "注意: 脚本退出或线路堵塞");
}

}  // namespace
