// The monitor table `TagMonitor`: the display model of all lines, and the only place where
// a line's displayed status lives. Lines, the line host, the interpreter and the main
// window's tick write into it through the display functions (display.h); the main window's
// tick copies changed cells into the line grid (`RefreshGrid`), and every cell change is
// passed on, with its colours, to the remote control server (`CellChangeListener`).
//
// Implementation: line_monitor.cpp (records, colours, display functions),
// monitor_grid.cpp (grid layout, refresh, painting colours, Keys cells, selection).
//
// Threads. Records are written without a table lock (see line_record.h for how each
// record keeps its texts and words safe). The display functions run on the lines'
// threads and the window thread; the getters, LayoutGrid and RefreshGrid on the window
// thread; ShowKeyQueue on any thread that changes a line's key queue. The grid has its own
// lock, and no record lock is held while the grid or the listener is called. The listener
// and the key-display source are set at start-up and cleared before their objects go.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "base/run_cfg.h"
#include "monitor/line_grid.h"
#include "monitor/line_record.h"
#include "telephony/line_events.h"
#include "platform/clock.h"

namespace monitor {

// The remote control server's side of a cell change: it marks the cell for every client.
class CellChangeListener {
  public:
    virtual void MarkCellChanged(int line, int cell, int textColor, int background) = 0;

  protected:
    ~CellChangeListener() = default;
};

class TagMonitor {
  public:
    // A table of lineCount records (at least 1) that reads its display settings
    // (IS_DISP_SENTE, IS_DISP_TALKTIME, LANGUAGE_TYPE, COL_GROUP_NUM, TITLE1-3) from cfg,
    // which must outlive it. The grid starts with one column group and a row per line.
    explicit TagMonitor(int lineCount, const base::TagRunCfg& cfg = base::RunCfg());
    TagMonitor(const TagMonitor&) = delete;
    TagMonitor& operator=(const TagMonitor&) = delete;

    int LineCount() const { return lineCount_; }
    // 1 until LayoutGrid, then COL_GROUP_NUM.
    int ColumnGroups() const { return groups_.load(std::memory_order_relaxed); }
    // The record of line, or null outside 0 .. LineCount() - 1.
    const TagLineRec* Line(int line) const;

    // --- Records (a line outside the table is ignored; getters answer black on white) ---

    // Stores text into cell 0-7 of line, marks it changed and tells the listener with the
    // cell's colour pair; for cells 0-4 of a running line the pair is worked out again from
    // the blocked word and the connected flag and stored as the line's status pair.
    void SetCellText(std::string_view text, int line, int cell);
    // Each index counts as a signed 8-bit value (the low byte); 0-15 replaces the stored
    // index, anything else keeps it. Marks nothing changed.
    void SetUserColors(int line, int textColor, int background);
    // Stores the pair (an index outside 0-15 keeps the stored one) and marks cells 0-4
    // changed, telling the listener of each.
    void SetStatusColors(int line, int textColor, int background);
    void SetLineState(int line, int state);
    int LineState(int line) const;  // -1 outside the table
    bool IsLineConnected(int line) const;
    // The main window's tick keeps these two.
    void SetLineConnected(int line, bool connected);
    int BlockedWord(int line) const;
    void SetBlockedWord(int line, int word);
    RgbPair GetUserColors(int line) const;
    RgbPair GetStatusColors(int line) const;
    ColorPair UserColorIndexes(int line) const;
    ColorPair StatusColorIndexes(int line) const;
    std::string CellText(int line, int cell) const;
    bool IsCellChanged(int line, int cell) const;

    // --- Display functions of one line (display.h has the process-wide forms) ---

    // The status text, translated and classified by the status table; -1 for a negative
    // line, else 0.
    int DispStatus(int line, std::string_view text);
    int DispScriptName(int line, std::string_view text);
    // User text into cell column + 5 (columns -5 to -1 reach cells 0-4); -1 for a negative
    // line, else 0, also when the cell is outside 0-7 and nothing is shown.
    int DispUserText(int line, int column, std::string_view text);
    int DispUserColor(int line, int textColor, int background);
    // The statement being executed, by IS_DISP_SENTE: 1 the whole text, 2 the text after
    // its first "//" (empty without one), 0 nothing. Skipped while the shell is closing.
    void DispSentence(int line, std::string_view source);
    // Keys received, by the line's key display mode: 1 the keys, 2 as many "*" (at most
    // 20), 0 or no interpreter nothing.
    void DispKeys(int line, std::string_view keys);
    // A change of the line's key queue, by its key display mode: 1 (and any mode but 0 and
    // 2) shows the keys waiting; 2 shows the keys just taken as stars, as DispKeys does;
    // 0 or no interpreter nothing.
    void ShowKeyQueue(int line, std::string_view waiting, std::string_view taken);

    // The first texts of every line of the host (hostLineCount lines): cell 0 "%d : %s"
    // (number and name); with an interpreter cell 1 its script file and the status
    // "Initialize failed." / "初始化失败" when its script did not compile, else "Running" /
    // "运行"; without one an empty cell 1 and "Unset" / "未配置". Then LayoutGrid.
    void DispMonitor(const telephony::LineDisplaySource& host, int hostLineCount, bool hostReady);

    // --- The line grid (monitor_grid.cpp) ---

    // Lays the grid out for COL_GROUP_NUM groups and hostLineCount lines; writes the
    // headers when the line host is ready.
    void LayoutGrid(int hostLineCount, bool hostReady);
    // Copies every changed cell in view into the grid, pausing 60 ms after each line once
    // more than 20 cells were written since the last pause.
    void RefreshGrid();
    // One batch of RefreshGrid, for a caller that paces the batches itself without
    // sleeping: copies changed cells in view from where the last slice stopped, up to the
    // end of the line on which more than 20 cells were written. True when the pass reached
    // the last line (the next slice starts a new pass).
    bool RefreshGridSlice();
    // The colours to paint grid cell (row, column) with: the status or user pair of the
    // line shown there; black on white for the header row and cells without a line.
    RgbPair PaintColors(int row, int column) const;
    // The Keys cell of line's row, read and written in the grid itself (the refresh copies
    // the record's Keys cell over it when the line shows keys).
    std::string GetKeysCell(int line) const;
    int KeysCellLength(int line) const;
    void SetKeysCell(int line, std::string_view text);
    void ClearKeysCell(int line);
    // The line under the grid's selected cell: (row - 1) × G + column / 8 (not checked).
    int SelectedLine() const;
    LineGrid& Grid() { return grid_; }
    const LineGrid& Grid() const { return grid_; }

    // --- Wiring ---

    void SetCellChangeListener(CellChangeListener* listener) {
        listener_.store(listener, std::memory_order_release);
    }
    void SetKeyDisplayModes(const telephony::KeyDisplayModes* source) {
        keyModes_.store(source, std::memory_order_release);
    }
    // For tests; set before the monitor is shared. The clock must outlive the monitor.
    void SetClock(platform::Clock& clock) { clock_ = &clock; }

    static constexpr int kRefreshBatchCells = 20;
    static constexpr uint32_t kRefreshPauseMs = 60;
    static constexpr size_t kMaxKeyStars = 20;

  private:
    TagLineRec* Record(int line);
    const TagLineRec* Record(int line) const;
    void TellListener(int line, int cell, ColorPair pair);
    // Grid position of line's Keys cell with the present number of groups.
    bool KeysCellPosition(int line, int* row, int* column) const;

    const base::TagRunCfg& cfg_;
    std::unique_ptr<TagLineRec[]> lines_;
    const int lineCount_;
    int refreshNext_ = 0;  // the line the next refresh slice starts at; window thread
    std::atomic<int> groups_{1};
    LineGrid grid_;
    std::atomic<CellChangeListener*> listener_{nullptr};
    std::atomic<const telephony::KeyDisplayModes*> keyModes_{nullptr};
    platform::Clock* clock_;
};

}  // namespace monitor
