// The monitor's line grid: layout for column groups, the changed-cell refresh with its
// view and batch pauses, painting colours, Keys cells and the selected line.
#include <gtest/gtest.h>

#include <string>

#include "app/run_cfg.h"
#include "monitor/line_monitor.h"
#include "platform/clock.h"

namespace {

using monitor::LineGrid;
using monitor::TagMonitor;

TEST(MonitorGrid, EnglishHeadersHaveNoChinese) {
    base::TagRunCfg cfg;
    cfg.languageType = 1;
    cfg.title2 = "Account";
    TagMonitor m(1, cfg);
    m.LayoutGrid(1, true);
    for (int cell = 0; cell < 8; ++cell)
        for (char c : m.Grid().Cell(0, cell)) EXPECT_GE(c, 0) << "cell " << cell;
    EXPECT_EQ(m.Grid().Cell(0, 5), "User Text 1");
    EXPECT_EQ(m.Grid().Cell(0, 6), "Account");
}

TEST(MonitorGrid, ThreeLinesInTwoGroups) {
    base::TagRunCfg cfg;
    cfg.colGroupNum = 2;
    cfg.title1 = "T-one";
    TagMonitor m(3, cfg);
    m.Grid().SetColumnWidth(4, 99);
    m.LayoutGrid(3, true);
    EXPECT_EQ(m.ColumnGroups(), 2);
    EXPECT_EQ(m.Grid().ColumnCount(), 16);
    EXPECT_EQ(m.Grid().RowCount(), 3);
    EXPECT_EQ(m.Grid().ColumnWidth(12), 99);
    EXPECT_EQ(m.Grid().ColumnWidth(8), LineGrid::kDesignWidths[0]);
    for (int g : {0, 8}) {
        EXPECT_EQ(m.Grid().Cell(0, g + 0), "线路");
        EXPECT_EQ(m.Grid().Cell(0, g + 3), "当前按键");
        EXPECT_EQ(m.Grid().Cell(0, g + 5), "T-one");
        EXPECT_EQ(m.Grid().Cell(0, g + 7), "用户消息3");
    }

    // Lines run across the groups first: 0 at (1, 0-7), 1 at (1, 8-15), 2 at (2, 0-7).
    m.SetCellText("zero", 0, 1);
    m.SetCellText("one", 1, 1);
    m.SetCellText("two", 2, 1);
    m.RefreshGrid();
    EXPECT_EQ(m.Grid().Cell(1, 1), "zero");
    EXPECT_EQ(m.Grid().Cell(1, 9), "one");
    EXPECT_EQ(m.Grid().Cell(2, 1), "two");

    m.SetKeysCell(1, "42");
    EXPECT_EQ(m.Grid().Cell(1, 11), "42");
    EXPECT_EQ(m.GetKeysCell(1), "42");
    EXPECT_EQ(m.KeysCellLength(1), 2);
    m.ClearKeysCell(1);
    EXPECT_EQ(m.Grid().Cell(1, 11), "");
    EXPECT_EQ(m.GetKeysCell(3), "");  // no such line

    m.Grid().Select(2, 9);  // line (2 - 1) * 2 + 9 / 8
    EXPECT_EQ(m.SelectedLine(), 3);
    m.Grid().Select(1, 15);
    EXPECT_EQ(m.SelectedLine(), 1);

    m.SetUserColors(1, 4, 14);
    m.SetStatusColors(1, 0, 13);
    EXPECT_EQ(m.PaintColors(1, 13), m.GetUserColors(1));
    EXPECT_EQ(m.PaintColors(1, 12), m.GetStatusColors(1));
    EXPECT_EQ(m.PaintColors(1, 12).background, (monitor::Rgb{255, 0, 128}));
    EXPECT_EQ(m.PaintColors(0, 13), m.GetStatusColors(99));  // header: black on white
}

TEST(MonitorGrid, EnglishHeadersOnlyWhenTheHostIsReady) {
    base::TagRunCfg cfg;
    cfg.languageType = true;
    TagMonitor m(1, cfg);
    m.LayoutGrid(0, false);
    EXPECT_EQ(m.Grid().RowCount(), 1);
    EXPECT_EQ(m.Grid().Cell(0, 4), "");
    m.LayoutGrid(1, true);
    EXPECT_EQ(m.Grid().RowCount(), 2);
    EXPECT_EQ(m.Grid().Cell(0, 4), "Run Info");
    EXPECT_EQ(m.Grid().Cell(0, 2), "Status");
}

TEST(MonitorGrid, RefreshCopiesChangedCellsInViewOnly) {
    base::TagRunCfg cfg;
    TagMonitor m(4, cfg);
    m.LayoutGrid(4, true);
    platform::ManualClock clock(0, 0);
    m.SetClock(clock);
    m.SetCellText("a", 0, 4);
    m.SetCellText("b", 3, 4);
    m.SetCellText("c", 3, 6);
    m.Grid().SetView({1, 0, 1, 5});  // rows 1-2, columns 0-5
    m.RefreshGrid();
    EXPECT_EQ(m.Grid().Cell(1, 4), "a");
    EXPECT_FALSE(m.IsCellChanged(0, 4));
    EXPECT_EQ(m.Grid().Cell(4, 4), "");
    EXPECT_TRUE(m.IsCellChanged(3, 4));  // waits until it scrolls into view
    EXPECT_TRUE(m.IsCellChanged(3, 6));

    m.SetCellText("a2", 0, 4);
    m.Grid().ClearView();
    m.RefreshGrid();
    EXPECT_EQ(m.Grid().Cell(1, 4), "a2");
    EXPECT_EQ(m.Grid().Cell(4, 4), "b");
    EXPECT_EQ(m.Grid().Cell(4, 6), "c");
    for (int line = 0; line < 4; ++line)
        for (int cell = 0; cell < 8; ++cell)
            EXPECT_FALSE(m.IsCellChanged(line, cell));
    EXPECT_EQ(clock.TickCount(), 0u);  // few cells, no pause

    // A refresh leaves the Keys cell to the operator until the line shows keys itself.
    m.SetKeysCell(2, "typed");
    m.RefreshGrid();
    EXPECT_EQ(m.GetKeysCell(2), "typed");
}

TEST(MonitorGrid, RefreshPausesAfterEachBatch) {
    base::TagRunCfg cfg;
    TagMonitor m(10, cfg);
    m.LayoutGrid(10, true);
    platform::ManualClock clock(0, 0);
    m.SetClock(clock);
    for (int line = 0; line < 10; ++line)
        for (int cell = 0; cell < 8; ++cell)
            m.SetCellText("x", line, cell);
    // 8 cells a line: the count passes 20 after lines 2, 5 and 8.
    m.RefreshGrid();
    EXPECT_EQ(clock.TickCount(), 3 * TagMonitor::kRefreshPauseMs);
    EXPECT_EQ(m.Grid().Cell(10, 7), "x");
}

// The slices the shell paces itself: the same batches, no sleep, and a pass that resumes
// where the last slice stopped.
TEST(MonitorGrid, RefreshSlicesStopAfterEachBatchWithoutSleeping) {
    base::TagRunCfg cfg;
    TagMonitor m(10, cfg);
    m.LayoutGrid(10, true);
    platform::ManualClock clock(0, 0);
    m.SetClock(clock);
    for (int line = 0; line < 10; ++line)
        for (int cell = 0; cell < 8; ++cell)
            m.SetCellText("x", line, cell);
    int slices = 1;
    while (!m.RefreshGridSlice()) {
        ++slices;
        ASSERT_LT(slices, 100);
    }
    EXPECT_EQ(slices, 4);  // lines 0-2, 3-5, 6-8, 9
    EXPECT_EQ(clock.TickCount(), 0u);
    EXPECT_EQ(m.Grid().Cell(1, 0), "x");
    EXPECT_EQ(m.Grid().Cell(10, 7), "x");
    // A finished pass starts the next one at the first line.
    m.SetCellText("y", 0, 0);
    EXPECT_TRUE(m.RefreshGridSlice());
    EXPECT_EQ(m.Grid().Cell(1, 0), "y");
}

}  // namespace
