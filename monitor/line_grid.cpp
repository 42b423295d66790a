// The line grid's cells, widths, view and selection.
#include "monitor/line_grid.h"

#include <algorithm>

#include "monitor/line_record.h"

namespace monitor {

int GridRowOfLine(int line, int groups) {
    return line / groups + 1;
}

int GridColumnOfCell(int line, int cell, int groups) {
    return kCellCount * (line % groups) + cell;
}

LineGrid::LineGrid() {
    // One column group and the header row only; the monitor table resizes it for its lines.
    SetSize(kCellCount, 1);
}

void LineGrid::SetSize(int columns, int rows) {
    columns = std::max(columns, 0);
    rows = std::max(rows, 0);
    std::lock_guard<std::mutex> lock(mu_);
    // The row stride is the column count, so cells cannot be kept by resizing the vector: the
    // overlapping rectangle is moved into a fresh vector and cells outside it are dropped.
    std::vector<std::string> cells(static_cast<size_t>(columns) * static_cast<size_t>(rows));
    for (int r = 0; r < std::min(rows, rows_); ++r) {
        for (int c = 0; c < std::min(columns, columns_); ++c) {
            cells[static_cast<size_t>(r) * columns + c] =
                std::move(cells_[static_cast<size_t>(r) * columns_ + c]);
        }
    }
    cells_ = std::move(cells);
    // New columns get their design width inside the first group and kDefaultWidth beyond it;
    // widths of existing columns are kept, and the resize drops those of removed columns.
    for (int c = static_cast<int>(widths_.size()); c < columns; ++c)
        widths_.push_back(c < kCellCount ? kDesignWidths[c] : kDefaultWidth);
    widths_.resize(static_cast<size_t>(columns));
    columns_ = columns;
    rows_ = rows;
    // On a grid with no rows or columns the selection falls back to row 0, column 0.
    selectedRow_ = std::clamp(selectedRow_, 0, std::max(rows_ - 1, 0));
    selectedColumn_ = std::clamp(selectedColumn_, 0, std::max(columns_ - 1, 0));
}

int LineGrid::ColumnCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return columns_;
}

int LineGrid::RowCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return rows_;
}

std::string LineGrid::Cell(int row, int column) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Inside(row, column)) return std::string();
    return cells_[static_cast<size_t>(row) * columns_ + column];
}

int LineGrid::CellLength(int row, int column) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Inside(row, column)) return 0;
    return static_cast<int>(cells_[static_cast<size_t>(row) * columns_ + column].size());
}

void LineGrid::SetCell(int row, int column, std::string_view text) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Inside(row, column)) return;
    cells_[static_cast<size_t>(row) * columns_ + column].assign(text);
}

int LineGrid::ColumnWidth(int column) const {
    std::lock_guard<std::mutex> lock(mu_);
    if (column < 0 || column >= columns_) return 0;
    return widths_[column];
}

void LineGrid::SetColumnWidth(int column, int width) {
    std::lock_guard<std::mutex> lock(mu_);
    if (column < 0 || column >= columns_) return;
    widths_[column] = width;
}

void LineGrid::RepeatGroupWidths() {
    std::lock_guard<std::mutex> lock(mu_);
    for (int c = kCellCount; c < columns_; ++c)
        widths_[c] = widths_[c % kCellCount];
}

LineGrid::View LineGrid::VisibleView() const {
    std::lock_guard<std::mutex> lock(mu_);
    if (hasView_) return view_;
    // The default view skips the header row: with 5 rows it covers rows 1 to 4 and every column,
    // and an empty grid gives 0 rows.
    return View{1, 0, std::max(rows_ - 1, 0), columns_};
}

void LineGrid::SetView(const View& view) {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored as given, without checking it against the size; VisibleView returns it unchanged
    // until ClearView.
    view_ = view;
    hasView_ = true;
}

void LineGrid::ClearView() {
    std::lock_guard<std::mutex> lock(mu_);
    hasView_ = false;
}

void LineGrid::Select(int row, int column) {
    std::lock_guard<std::mutex> lock(mu_);
    // Clamped, not rejected: on a 5-row grid Select(9, 0) selects row 4.
    selectedRow_ = std::clamp(row, 0, std::max(rows_ - 1, 0));
    selectedColumn_ = std::clamp(column, 0, std::max(columns_ - 1, 0));
}

int LineGrid::SelectedRow() const {
    std::lock_guard<std::mutex> lock(mu_);
    return selectedRow_;
}

int LineGrid::SelectedColumn() const {
    std::lock_guard<std::mutex> lock(mu_);
    return selectedColumn_;
}

}  // namespace monitor
