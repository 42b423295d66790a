// The monitor table's side of the line grid: laying it out for the column groups, copying
// changed cells into it, the colours each grid cell is painted with, the Keys cells that
// virtual lines read and clear in the grid itself, and the line under the selection.
#include <algorithm>
#include <cstdint>

#include "monitor/line_monitor.h"

namespace monitor {

namespace {

constexpr int kMaxColumnGroups = 10;

constexpr const char* kHeadersChinese[kStatusCellCount] = {"线路", "脚本文件", "状态", "当前按键",
                                                           "运行信息"};
constexpr const char* kHeadersEnglish[kStatusCellCount] = {"Line", "Script File", "Status", "Keys",
                                                           "Run Info"};

// In English, the user columns whose header is still the default get it in English.
constexpr const char* kUserDefaultsChinese[3] = {"用户消息1", "用户消息2", "用户消息3"};
constexpr const char* kUserDefaultsEnglish[3] = {"User Text 1", "User Text 2", "User Text 3"};

bool InRange(int64_t value, int64_t first, int64_t count) {
    return value >= first && value <= first + count;
}

}  // namespace

void TagMonitor::LayoutGrid(int hostLineCount, bool hostReady) {
    // The run configuration only takes 1 to 10; anything else would break the geometry.
    const int groups = std::clamp(cfg_.colGroupNum, 1, kMaxColumnGroups);
    groups_.store(groups, std::memory_order_relaxed);
    const int lines = std::max(hostLineCount, 0);
    grid_.SetSize(kCellCount * groups, (lines + groups - 1) / groups + 1);
    if (groups > 1) grid_.RepeatGroupWidths();
    if (!hostReady) return;

    const char* const* fixed = cfg_.languageType ? kHeadersEnglish : kHeadersChinese;
    const std::string* titles[3] = {&cfg_.title1, &cfg_.title2, &cfg_.title3};
    for (int g = 0; g < groups; ++g) {
        for (int cell = 0; cell < kStatusCellCount; ++cell)
            grid_.SetCell(0, kCellCount * g + cell, fixed[cell]);
        for (int user = 0; user < 3; ++user) {
            const bool englishDefault = cfg_.languageType && *titles[user] == kUserDefaultsChinese[user];
            grid_.SetCell(0, kCellCount * g + kCellUser0 + user,
                          englishDefault ? kUserDefaultsEnglish[user] : *titles[user]);
        }
    }
}

void TagMonitor::RefreshGrid() {
    while (!RefreshGridSlice()) clock_->SleepMs(kRefreshPauseMs);
}

bool TagMonitor::RefreshGridSlice() {
    const int groups = ColumnGroups();
    const LineGrid::View view = grid_.VisibleView();
    int written = 0;
    std::string text;
    for (int line = std::min(refreshNext_, lineCount_); line < lineCount_; ++line) {
        const int row = GridRowOfLine(line, groups);
        if (InRange(row, view.firstRow, view.rows)) {
            for (int cell = 0; cell < kCellCount; ++cell) {
                const int column = GridColumnOfCell(line, cell, groups);
                if (!InRange(column, view.firstColumn, view.columns)) continue;
                // Taking clears the byte with the copy, so a change landing after it is
                // seen at the next refresh.
                if (!lines_[line].TakeChanged(cell, &text)) continue;
                grid_.SetCell(row, column, text);
                ++written;
            }
        }
        if (written > kRefreshBatchCells && line + 1 < lineCount_) {
            refreshNext_ = line + 1;
            return false;
        }
    }
    refreshNext_ = 0;
    return true;
}

RgbPair TagMonitor::PaintColors(int row, int column) const {
    if (row < 1 || column < 0) return PaletteColors(ColorPair{});
    const int64_t groups = ColumnGroups();
    const int64_t line = (static_cast<int64_t>(row) - 1) * groups + column / kCellCount;
    if (line >= lineCount_) return PaletteColors(ColorPair{});
    const int n = static_cast<int>(line);
    return column % kCellCount >= kStatusCellCount ? GetUserColors(n) : GetStatusColors(n);
}

bool TagMonitor::KeysCellPosition(int line, int* row, int* column) const {
    if (line < 0 || line >= lineCount_) return false;
    const int groups = ColumnGroups();
    *row = GridRowOfLine(line, groups);
    *column = GridColumnOfCell(line, kCellKeys, groups);
    return true;
}

std::string TagMonitor::GetKeysCell(int line) const {
    int row = 0;
    int column = 0;
    return KeysCellPosition(line, &row, &column) ? grid_.Cell(row, column) : std::string();
}

int TagMonitor::KeysCellLength(int line) const {
    int row = 0;
    int column = 0;
    return KeysCellPosition(line, &row, &column) ? grid_.CellLength(row, column) : 0;
}

void TagMonitor::SetKeysCell(int line, std::string_view text) {
    int row = 0;
    int column = 0;
    if (KeysCellPosition(line, &row, &column)) grid_.SetCell(row, column, text);
}

void TagMonitor::ClearKeysCell(int line) {
    SetKeysCell(line, std::string_view());
}

int TagMonitor::SelectedLine() const {
    return (grid_.SelectedRow() - 1) * ColumnGroups() + grid_.SelectedColumn() / kCellCount;
}

}  // namespace monitor
