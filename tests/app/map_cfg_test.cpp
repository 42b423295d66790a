/*
 * Tests TagMapCfg, a string-to-int store bound to one file. The constructor loads the file, SetInt
 * replaces or adds, and Save rewrites the file as "key = value" lines sorted by key, returning the
 * entry count. A failed Load or Save returns -1 and leaves the entries in memory.
 */
#include "app/map_cfg.h"

#include "tests/app/temp_dir.h"

namespace {

using app::TagMapCfg;
using MapCfg = TempDirTest;

TEST_F(MapCfg, SaveWritesEveryEntryInKeyOrder) {
    TagMapCfg map("FormPos.dat");
    map.SetInt("WinX", 10);
    map.SetInt("WinY", -3);
    map.SetInt("WinWidth", 800);
    map.SetInt("WinHeight", 600);
    for (int i = 7; i >= 0; --i)
        map.SetInt("GridWid" + std::to_string(i), 40 + i);
    map.SetInt("WinX", 11);  // replaces, does not add
    // 8 GridWid keys plus 4 Win keys make 12; the second WinX replaced the first.
    EXPECT_EQ(map.Save(), 12);
    std::string expected;
    for (int i = 0; i < 8; ++i)
        expected += "GridWid" + std::to_string(i) + " = " + std::to_string(40 + i) + "\n";
    expected += "WinHeight = 600\nWinWidth = 800\nWinX = 11\nWinY = -3\n";
    EXPECT_EQ(ReadAll("FormPos.dat"), expected);

    TagMapCfg again("FormPos.dat");  // loads at once
    EXPECT_EQ(again.Entries(), map.Entries());
    EXPECT_EQ(again.GetInt("WinY"), -3);
}

TEST_F(MapCfg, LoadRules) {
    WriteAll("FormPos.dat",
             "WinX = 1 0 // left\n"
             "no equals here\n"
             "WinX=20\n"
             "WinY=abc\n"
             "WinWidth=640px\n"
             "// WinHeight=5\n"
             "winx=7\n");
    TagMapCfg map("FormPos.dat");
    // "1 0 // left" is overwritten by the later "WinX=20", and "winx" is a separate key because
    // case is kept.
    EXPECT_EQ(map.GetInt("WinX"), 20);  // repeated key: last value; keys keep their case
    EXPECT_EQ(map.GetInt("winx"), 7);
    // A value with no leading digits reads as 0, "640px" keeps its digits, and an absent key
    // returns -1.
    EXPECT_EQ(map.GetInt("WinY"), 0);
    EXPECT_EQ(map.GetInt("WinWidth"), 640);
    EXPECT_EQ(map.GetInt("WinHeight"), -1);
    // Only WinX, winx, WinY and WinWidth are stored; the line with no '=' and the commented line
    // add nothing.
    EXPECT_EQ(map.Entries().size(), 4u);
}

TEST_F(MapCfg, FailuresLeaveTheMapAlone) {
    TagMapCfg map("missing.dat");
    EXPECT_EQ(map.Load(), -1);
    map.SetInt("WinX", 5);
    EXPECT_EQ(map.Load(), -1);
    EXPECT_EQ(map.GetInt("WinX"), 5);
    TagMapCfg nowhere("no_such_dir/FormPos.dat");
    nowhere.SetInt("WinX", 1);
    EXPECT_EQ(nowhere.Save(), -1);
}

// FormPos.dat is named relative to the working directory, so the file written here is the one
// FormPosCfg reads.
TEST_F(MapCfg, ProcessWideStoreLoadsFormPosFromWorkingDirectory) {
    WriteAll("FormPos.dat", "WinX = 12\nGridWid3 = 55\n");
    EXPECT_EQ(app::FormPosCfg().FileName(), "FormPos.dat");
    EXPECT_EQ(app::FormPosCfg().GetInt("WinX"), 12);
    EXPECT_EQ(app::FormPosCfg().GetInt("GridWid3"), 55);
}

}  // namespace
