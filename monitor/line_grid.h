// The line grid: the cells the operator sees, row 0 holding the column headers and every
// further row up to G lines side by side (G column groups of eight cells). The monitor
// table writes changed cell texts into it (`TagMonitor::RefreshGrid`), the web console
// reads it and writes what the operator types (the Keys cells of virtual lines), and the
// virtual lines read and clear their Keys cells in it directly. Colours are not stored
// here: a cell is painted with its line's colour pair from the monitor table
// (`TagMonitor::PaintColors`).
//
// Besides the texts the grid keeps what a grid control keeps: column widths, the part that
// is visible (the console sets it to what it shows; by default everything is visible) and
// the selected cell.
//
// Threads: the window thread, the web console and the virtual lines' threads; one mutex
// guards everything.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace monitor {

// Where line n's cells stand with G column groups: row n / G + 1, columns from
// 8 × (n mod G). Lines run across the groups first, then down.
int GridRowOfLine(int line, int groups);
int GridColumnOfCell(int line, int cell, int groups);

class LineGrid {
  public:
    // The widths of the first eight columns as the window was designed.
    static constexpr int kDesignWidths[8] = {124, 108, 56, 76, 204, 83, 57, 62};
    static constexpr int kDefaultWidth = 64;

    // The part of the grid in view: rows firstRow .. firstRow + rows, columns likewise.
    struct View {
        int firstRow = 1;
        int firstColumn = 0;
        int rows = 0;
        int columns = 0;
    };

    LineGrid();
    LineGrid(const LineGrid&) = delete;
    LineGrid& operator=(const LineGrid&) = delete;

    // Resizes the grid; texts and widths at positions that still exist are kept.
    // Negative counts count as 0.
    void SetSize(int columns, int rows);
    int ColumnCount() const;
    int RowCount() const;

    // Outside the grid: "" / 0 / ignored.
    std::string Cell(int row, int column) const;
    int CellLength(int row, int column) const;
    void SetCell(int row, int column, std::string_view text);

    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);
    // Copies the widths of columns 0-7 to the same cells of every further group.
    void RepeatGroupWidths();

    // Without SetView (or after ClearView) every data row and column is in view.
    View VisibleView() const;
    void SetView(const View& view);
    void ClearView();

    // The selected cell; Select keeps it inside the grid. Initially row 1, column 0.
    void Select(int row, int column);
    int SelectedRow() const;
    int SelectedColumn() const;

  private:
    bool Inside(int row, int column) const {
        return row >= 0 && row < rows_ && column >= 0 && column < columns_;
    }

    mutable std::mutex mu_;
    int columns_ = 0;
    int rows_ = 0;
    std::vector<std::string> cells_;  // row-major, rows_ × columns_
    std::vector<int> widths_;
    bool hasView_ = false;
    View view_;
    int selectedRow_ = 1;
    int selectedColumn_ = 0;
};

}  // namespace monitor
