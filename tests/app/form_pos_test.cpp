// "FormPos.dat": the stored column widths reach the line grid at start, and the
// exit sequence writes every key back in byte order.
#include "app/form_pos.h"

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

class FormPos : public TempDirTest {};

TEST_F(FormPos, StoredWidthsApplyAndComeBackInKeyOrder) {
    WriteAll("FormPos.dat",
             "WinX = 5\nWinY=7\nWinWidth = 800 // wide\nGridWid0 = 200\nGridWid1=90\n"
             "GridWid2 = 0\nGridWid3 = -4\n");
    app::TagMapCfg store("FormPos.dat");
    monitor::LineGrid grid;
    grid.SetSize(16, 3);
    ASSERT_TRUE(app::ApplyFormPos(store, grid));
    // Widths of 0 or less are not applied: the design widths stay.
    EXPECT_EQ(grid.ColumnWidth(0), 200);
    EXPECT_EQ(grid.ColumnWidth(1), 90);
    EXPECT_EQ(grid.ColumnWidth(2), monitor::LineGrid::kDesignWidths[2]);
    EXPECT_EQ(grid.ColumnWidth(3), monitor::LineGrid::kDesignWidths[3]);

    grid.SetColumnWidth(7, 33);
    EXPECT_EQ(app::SavePost(store, &grid), 12);
    EXPECT_EQ(ReadAll("FormPos.dat"),
              "GridWid0 = 200\nGridWid1 = 90\nGridWid2 = 56\nGridWid3 = 76\nGridWid4 = 204\n"
              "GridWid5 = 83\nGridWid6 = 57\nGridWid7 = 33\nWinHeight = 0\nWinWidth = 800\n"
              "WinX = 5\nWinY = 7\n");
}

TEST_F(FormPos, WithoutAWindowPlaceNothingApplies) {
    for (const char* file : {"", "WinX = 5\nGridWid0 = 200\n", "WinX=-1\nWinY=0\nGridWid0=200\n"}) {
        SCOPED_TRACE(file);
        WriteAll("FormPos.dat", file);
        app::TagMapCfg store("FormPos.dat");
        monitor::LineGrid grid;
        grid.SetSize(8, 2);
        EXPECT_FALSE(app::ApplyFormPos(store, grid));
        EXPECT_EQ(grid.ColumnWidth(0), monitor::LineGrid::kDesignWidths[0]);
    }
}

}  // namespace
