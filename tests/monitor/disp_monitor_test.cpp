// The first texts of every line at start-up, from the line host's lines: name, script
// file and status by whether the line has an interpreter and whether its script compiled.
#include <gtest/gtest.h>

#include <string>

#include "monitor/line_monitor.h"
#include "monitor/line_record.h"
#include "telephony/tel_drive.h"
#include "tests/telephony/line_host_fixture.h"

namespace {

using monitor::ColorPair;

// Uses the line host fixture's config and files unchanged.
class DispMonitor : public line_host_test::LineHostTest {};

TEST_F(DispMonitor, ShowsEveryLineByItsInterpreter) {
    WriteAll("good.kvs", "n = 1\n");
    WriteAll("bad.kvs", "x = 1 +\n");
    auto host = MakeHost("VIR_LINES_NUM=3\n");
    ASSERT_EQ(host->LineCount(), 3);
    ASSERT_EQ(host->LoadLine(0, "good.kvs", false), 0);
    ASSERT_NE(host->LoadLine(1, "bad.kvs", false), 0);  // line 2 stays without a script

    struct Case {
        bool english;
        int line;
        const char* script;
        const char* status;
        int state;
        ColorPair colors;
    };
    const Case cases[] = {
        {false, 0, "good.kvs", "运行", monitor::kStateRunning, {0, 15}},
        {false, 1, "bad.kvs", "初始化失败", monitor::kStateInitFailed, {14, 4}},
        {false, 2, "", "未配置", monitor::kStateUnset, {0, 11}},
        {true, 0, "good.kvs", "Running", monitor::kStateRunning, {0, 15}},
        {true, 1, "bad.kvs", "Initialize failed.", monitor::kStateInitFailed, {14, 4}},
        {true, 2, "", "Unset", monitor::kStateUnset, {0, 11}},
    };
    // The same host is shown twice, once per language, each time through a new monitor that reads
    // cfg_ when it is built.
    for (bool english : {false, true}) {
        cfg_.languageType = english;
        cfg_.colGroupNum = 2;
        monitor::TagMonitor mon(host->LineCount(), cfg_);
        mon.DispMonitor(*host, host->LineCount(), true);
        for (const Case& c : cases) {
            if (c.english != english) continue;
            SCOPED_TRACE(c.status);
            const std::string name = host->Line(c.line)->name;
            ASSERT_FALSE(name.empty());
            // The line cell is the line number, " : ", and the host's name for the line.
            EXPECT_EQ(mon.CellText(c.line, monitor::kCellLine),
                      std::to_string(c.line) + " : " + name);
            EXPECT_EQ(mon.CellText(c.line, monitor::kCellScript), c.script);
            EXPECT_EQ(mon.CellText(c.line, monitor::kCellStatus), c.status);
            EXPECT_EQ(mon.LineState(c.line), c.state);
            EXPECT_EQ(mon.StatusColorIndexes(c.line), c.colors);
        }
        // Then the grid is laid out for the host's lines, headers included.
        EXPECT_EQ(mon.ColumnGroups(), 2);
        // Three rows: header row 0, then two rows for three lines spread over two column groups.
        EXPECT_EQ(mon.Grid().RowCount(), 3);
        // Each group spans 8 columns, so 8 + kCellStatus is the status header of the second group.
        EXPECT_EQ(mon.Grid().Cell(0, 8 + monitor::kCellStatus), english ? "Status" : "状态");
    }
}

// The host has one line, so both -1 and 1 are outside its table and get an empty name with no
// interpreter.
TEST_F(DispMonitor, HostAnswersNothingOutsideItsTable) {
    auto host = MakeHost("VIR_LINES_NUM=1\n");
    for (int line : {-1, 1}) {
        telephony::LineDisplayInfo info = host->DisplayInfo(line);
        EXPECT_TRUE(info.name.empty());
        EXPECT_FALSE(info.hasInterpreter);
    }
    EXPECT_FALSE(host->DisplayInfo(0).name.empty());
}

}  // namespace
