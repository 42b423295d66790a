// "FormPos.dat" applied to and taken from the line grid.
#include "app/form_pos.h"

#include <string>

namespace app {
namespace {

constexpr int kStoredColumns = 8;

std::string WidthKey(int column) {
    return "GridWid" + std::to_string(column);
}

}  // namespace

bool ApplyFormPos(const TagMapCfg& store, monitor::LineGrid& grid) {
    if (store.GetInt("WinX") < 0 || store.GetInt("WinY") < 0) return false;
    for (int c = 0; c < kStoredColumns && c < grid.ColumnCount(); ++c) {
        const int width = store.GetInt(WidthKey(c));
        if (width > 0) grid.SetColumnWidth(c, width);
    }
    return true;
}

int SavePost(TagMapCfg& store, const monitor::LineGrid* grid) {
    // The console has no window of its own to measure: the stored place and
    // size stay as they were.
    for (const char* key : {"WinX", "WinY", "WinWidth", "WinHeight"}) {
        if (store.Entries().count(key) == 0) store.SetInt(key, 0);
    }
    if (grid != nullptr) {
        for (int c = 0; c < kStoredColumns && c < grid->ColumnCount(); ++c)
            store.SetInt(WidthKey(c), grid->ColumnWidth(c));
    }
    return store.Save();
}

}  // namespace app
