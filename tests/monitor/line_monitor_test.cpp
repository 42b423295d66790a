// The monitor table: the status table, the colour rules, user texts, statement and key
// display, and what a cell change tells the remote control server.
#include "monitor/line_monitor.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/closing_flag.h"
#include "app/run_cfg.h"
#include "monitor/display.h"

namespace {

using monitor::ColorPair;
using monitor::TagMonitor;

// One cell change as the listener received it; the defaulted equality lets whole vectors of marks
// be compared in one EXPECT_EQ.
struct Mark {
    int line, cell, text, background;
    bool operator==(const Mark&) const = default;
};

// Keeps every MarkCellChanged call in arrival order, so a test can check both which changes were
// reported and how many.
class RecordingListener : public monitor::CellChangeListener {
  public:
    void MarkCellChanged(int line, int cell, int text, int background) override {
        marks.push_back({line, cell, text, background});
    }
    std::vector<Mark> marks;
};

// Reports the same key display mode for every line, whatever line is asked about.
class FixedKeyModes : public telephony::KeyDisplayModes {
  public:
    int KeyDisplayMode(int) const override { return mode; }
    int mode = 1;
};

// Each case uses a fresh config and a three-line monitor, so no state carries over between cases.
// With english set, a known Chinese status is shown in English ("已停止" becomes "End"), while
// English text and unknown words are shown as given.
TEST(LineMonitor, StatusTable) {
    struct Case {
        bool english;
        int talkTime;
        const char* before;  // a status shown first, or null
        const char* text;
        const char* shown;
        int state;
        ColorPair colors;
    };
    // A fresh line is loading (2), black on white.
    const Case cases[] = {
        {false, 0, nullptr, "已停止", "已停止", 4, {0, 13}},
        {true, 0, nullptr, "已停止", "End", 4, {0, 13}},
        {true, 0, nullptr, "End", "End", 4, {0, 13}},
        {false, 0, "运行", "加载...", "加载...", 2, {0, 10}},
        {true, 0, nullptr, "Loading...", "Loading...", 2, {0, 10}},
        {true, 0, nullptr, "初始化失败", "InitErr", 0, {14, 4}},
        {false, 0, nullptr, "初始化失败", "初始化失败", 0, {14, 4}},
        {true, 0, nullptr, "Initialize failed.", "Initialize failed.", 0, {14, 4}},
        {true, 0, nullptr, "未配置", "未配置", 1, {0, 11}},
        {false, 0, nullptr, "Unset", "Unset", 1, {0, 11}},
        {true, 0, nullptr, "运行", "Running", 3, {0, 15}},
        {false, 0, nullptr, "运行", "运行", 3, {0, 15}},
        {true, 0, nullptr, "堵塞", "Blocked", 3, {14, 4}},
        {true, 1, "End", "连通 1:05", "Conn 1:05", 4, {0, 13}},
        {true, 0, "End", "连通 1:05", "Conn", 4, {0, 13}},
        {false, 1, nullptr, "连通 1:05", "连通 1:05", 2, {0, 15}},
        {false, 0, "加载...", "加载不成功", "加载不成功", 2, {0, 10}},
        {true, 0, "Unset", "Whatever", "Whatever", 1, {0, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        base::TagRunCfg cfg;
        cfg.languageType = c.english;
        cfg.isDispTalktime = c.talkTime;
        TagMonitor m(3, cfg);
        // The earlier status matters for texts that set no state of their own. For example, "连通
        // 1:05" after "End" keeps state 4 and pair {0, 13}, but on a fresh line it stays at state
        // 2 with {0, 15}.
        if (c.before) m.DispStatus(1, c.before);
        EXPECT_EQ(m.DispStatus(1, c.text), 0);
        EXPECT_EQ(m.CellText(1, monitor::kCellStatus), c.shown);
        EXPECT_EQ(m.LineState(1), c.state);
        EXPECT_EQ(m.StatusColorIndexes(1), c.colors);
        EXPECT_EQ(m.CellText(0, monitor::kCellStatus), "");
    }
}

TEST(LineMonitor, StatusOutsideTheTable) {
    base::TagRunCfg cfg;
    TagMonitor m(2, cfg);
    // A negative line is rejected with -1. A line equal to the count is accepted with 0 but gets
    // no state (-1) and reports default black on white.
    EXPECT_EQ(m.DispStatus(-1, "运行"), -1);
    EXPECT_EQ(m.DispStatus(2, "运行"), 0);
    EXPECT_EQ(m.LineState(2), -1);
    EXPECT_EQ(m.GetStatusColors(2), (monitor::RgbPair{{0, 0, 0}, {255, 255, 255}}));
    EXPECT_FALSE(m.IsLineConnected(-3));
    // A count of 0 or less still makes one record.
    TagMonitor one(0, cfg);
    EXPECT_EQ(one.LineCount(), 1);
    EXPECT_EQ(one.DispScriptName(0, "a.kvs"), 0);
    EXPECT_EQ(one.CellText(0, monitor::kCellScript), "a.kvs");
}

// The line is made running first. Flags set later pick the pair only when the next status arrives:
// blocked word 1 gives {14, 4}, connected gives {1, 14}, otherwise {0, 15}.
TEST(LineMonitor, RunningLineStatusCellsFollowTheFlags) {
    struct Case {
        int blocked;
        bool connected;
        ColorPair pair;
    };
    const Case cases[] = {
        {1, true, {14, 4}},   // blocked wins
        {1, false, {14, 4}},  //
        {0, true, {1, 14}},   // blue on yellow
        {2, true, {1, 14}},   // only a blocked word of 1 counts
        {0, false, {0, 15}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blocked << " " << c.connected);
        base::TagRunCfg cfg;
        TagMonitor m(2, cfg);
        m.DispStatus(0, "运行");
        RecordingListener listener;
        // The listener is attached after the first status, so only the second change (cell 2) is
        // recorded.
        m.SetCellChangeListener(&listener);
        m.SetBlockedWord(0, c.blocked);
        m.SetLineConnected(0, c.connected);
        m.DispStatus(0, "连通");  // a status change without a row of its own
        EXPECT_EQ(m.StatusColorIndexes(0), c.pair);
        EXPECT_EQ(listener.marks, (std::vector<Mark>{{0, 2, c.pair.text, c.pair.background}}));
        // Detached before the listener goes out of scope at the end of the iteration.
        m.SetCellChangeListener(nullptr);
    }
}

TEST(LineMonitor, CellChangesCarryTheirColourPair) {
    base::TagRunCfg cfg;
    TagMonitor m(2, cfg);
    RecordingListener listener;
    m.SetCellChangeListener(&listener);
    m.SetUserColors(1, 4, 14);
    EXPECT_TRUE(listener.marks.empty());  // colours alone tell nobody
    // A user-text cell reports the user pair set just before (4 on 14).
    m.SetCellText("u", 1, 6);
    // A line that is not running keeps its stored status pair, whatever the flags say.
    m.SetLineConnected(1, true);
    // The line was never made running, so the connected flag has no effect and the stored pair {0,
    // 15} goes out.
    m.SetCellText("s", 1, 2);
    m.SetCellText("x", 1, 8);  // no such cell
    m.SetCellText("x", 5, 0);  // no such line
    EXPECT_EQ(listener.marks, (std::vector<Mark>{{1, 6, 4, 14}, {1, 2, 0, 15}}));

    // A status colour change marks every status cell changed and tells the server of each.
    listener.marks.clear();
    // Cells 0 to 4 take the status pair and are each reported in cell order; cell 5, the first
    // user column, is left alone.
    m.SetStatusColors(0, 14, 4);
    std::vector<Mark> expected;
    for (int cell = 0; cell < 5; ++cell) {
        EXPECT_TRUE(m.IsCellChanged(0, cell));
        expected.push_back({0, cell, 14, 4});
    }
    EXPECT_FALSE(m.IsCellChanged(0, 5));
    EXPECT_EQ(listener.marks, expected);
    m.SetCellChangeListener(nullptr);
}

// Only the low byte of each index is used. For example, 256 gives 0 and 270 gives 14. Indexes 16
// and -1 keep the old colour. INT_MAX has low byte -1, so background 9 stays.
TEST(LineMonitor, UserColoursTakeTheLowByteAndKeepInvalidIndexes) {
    struct Case {
        int text, background;
        ColorPair expected;
    };
    // Each case starts from green (2) on light blue (9).
    const Case cases[] = {
        {4, 14, {4, 14}},            // red on yellow
        {16, 3, {2, 3}},             // 16 keeps the text colour
        {256, 3, {0, 3}},            // 256 is index 0
        {-1, 270, {2, 14}},          // -1 keeps; 270 is 14
        {INT_MIN, INT_MAX, {0, 9}},  // low bytes 0 and -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " " << c.background);
        base::TagRunCfg cfg;
        TagMonitor m(1, cfg);
        m.SetUserColors(0, 2, 9);
        EXPECT_EQ(m.DispUserColor(0, c.text, c.background), 0);
        EXPECT_EQ(m.UserColorIndexes(0), c.expected);
        // Changing user colours marks no cell as changed.
        for (int cell = 0; cell < 8; ++cell)
            EXPECT_FALSE(m.IsCellChanged(0, cell));
    }
    base::TagRunCfg cfg;
    TagMonitor m(1, cfg);
    m.DispUserColor(0, 4, 14);
    // Index 4 maps to RGB red and 14 to yellow, while the status pair keeps its default black on
    // white.
    EXPECT_EQ(m.GetUserColors(0), (monitor::RgbPair{{255, 0, 0}, {255, 255, 0}}));
    EXPECT_EQ(m.GetStatusColors(0), (monitor::RgbPair{{0, 0, 0}, {255, 255, 255}}));
}

// User column 0 maps to cell 5 and column 2 to cell 7, while -3 reaches the status cell 2. Columns
// outside these are accepted with 0 but write nothing, and only a bad line returns -1.
TEST(LineMonitor, UserTextColumns) {
    base::TagRunCfg cfg;
    TagMonitor m(2, cfg);
    EXPECT_EQ(m.DispUserText(1, 0, "first"), 0);
    EXPECT_EQ(m.CellText(1, 5), "first");
    EXPECT_EQ(m.DispUserText(1, 2, "third"), 0);
    EXPECT_EQ(m.CellText(1, 7), "third");
    EXPECT_EQ(m.DispUserText(1, -3, "status"), 0);
    EXPECT_EQ(m.CellText(1, 2), "status");
    for (int column : {3, -6, INT_MIN, INT_MAX})
        EXPECT_EQ(m.DispUserText(1, column, "no"), 0);
    EXPECT_EQ(m.DispUserText(-1, 0, "no"), -1);
    for (int cell = 0; cell < 8; ++cell)
        EXPECT_NE(m.CellText(1, cell), "no");
}

// Mode 1 shows the whole statement, and mode 2 shows only what follows the first "//". Mode 0
// leaves the cell as it was.
TEST(LineMonitor, SentenceDisplayModes) {
    struct Case {
        int mode;
        const char* source;
        const char* shown;
    };
    const Case cases[] = {
        {1, "Play(\"a\") // greet", "Play(\"a\") // greet"},
        {2, "Play(\"a\") // greet // twice", " greet // twice"},
        {2, "Play(\"a\")", ""},  // no note clears the cell
        {0, "Play(\"a\") // greet", "old"},
    };
    // The cases need the closing flag cleared, or DispSentence would skip them.
    base::SetCloseing(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        base::TagRunCfg cfg;
        cfg.isDispSente = c.mode;
        TagMonitor m(1, cfg);
        m.SetCellText("old", 0, monitor::kCellRunInfo);
        m.DispSentence(0, c.source);
        EXPECT_EQ(m.CellText(0, monitor::kCellRunInfo), c.shown);
    }
    base::SetCloseing(true);
    base::TagRunCfg cfg;
    TagMonitor m(1, cfg);
    // While closing, the fresh cell stays empty.
    m.DispSentence(0, "skipped while closing");
    EXPECT_EQ(m.CellText(0, monitor::kCellRunInfo), "");
}

// Mode 2 shows one star per key, up to 20, so 23 keys give 20 stars. Modes 0 and -1 leave the
// earlier text.
TEST(LineMonitor, KeyDisplayModes) {
    struct Case {
        int mode;
        std::string keys;
        std::string shown;
    };
    const Case cases[] = {
        {1, "12#", "12#"}, {2, "12#", "***"},  {2, std::string(23, '5'), std::string(20, '*')},
        {0, "12#", "old"}, {-1, "12#", "old"},  // no interpreter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        base::TagRunCfg cfg;
        TagMonitor m(2, cfg);
        FixedKeyModes modes;
        modes.mode = c.mode;
        m.SetCellText("old", 1, monitor::kCellKeys);
        m.SetKeyDisplayModes(&modes);
        m.DispKeys(1, c.keys);
        EXPECT_EQ(m.CellText(1, monitor::kCellKeys), c.shown);
    }
    // Without a line host nobody has an interpreter.
    base::TagRunCfg cfg;
    // No key display modes were set on this monitor, so DispKeys writes nothing.
    TagMonitor m(1, cfg);
    m.DispKeys(0, "1");
    EXPECT_EQ(m.CellText(0, monitor::kCellKeys), "");
}

TEST(LineMonitor, DisplayFunctionsUseTheProcessMonitor) {
    // The free functions go through a monitor shared by the whole process. The assertion expects
    // earlier tests to have left it unset.
    ASSERT_EQ(monitor::GetMonitor(), nullptr);
    // With no monitor, a negative line still returns -1, and other calls return 0 without effect.
    EXPECT_EQ(monitor::DispStatus(-1, "运行"), -1);
    EXPECT_EQ(monitor::DispStatus(0, "运行"), 0);
    EXPECT_EQ(monitor::DispUserText(-2, 0, "x"), -1);
    EXPECT_EQ(monitor::DispUserColor(0, 1, 2), 0);

    base::TagRunCfg cfg;
    TagMonitor m(2, cfg);
    monitor::SetMonitor(&m);
    EXPECT_EQ(monitor::DispStatus(1, "运行"), 0);
    EXPECT_EQ(monitor::DispScriptName(1, "A.KVS"), 0);
    EXPECT_EQ(monitor::DispUserText(1, 1, "u1"), 0);
    EXPECT_EQ(monitor::DispUserColor(1, 2, 7), 0);
    // Cleared before the checks so the process monitor never points at this stack object once the
    // test ends.
    monitor::SetMonitor(nullptr);
    EXPECT_EQ(m.LineState(1), monitor::kStateRunning);
    EXPECT_EQ(m.CellText(1, 1), "A.KVS");
    // User column 1 lands in cell 6.
    EXPECT_EQ(m.CellText(1, 6), "u1");
    EXPECT_EQ(m.UserColorIndexes(1), (ColorPair{2, 7}));
}

}  // namespace
