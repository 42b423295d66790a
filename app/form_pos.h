// The console's geometry in "FormPos.dat": the widths of the grid's first
// eight columns ("GridWid0" to "GridWid7") and the window's place and size
// ("WinX", "WinY", "WinWidth", "WinHeight"). Applied when the monitor table is
// built, written back by the exit sequence. Window thread only.
#pragma once

#include "app/map_cfg.h"
#include "monitor/line_grid.h"

namespace app {

// Applies the stored widths above 0 to grid's first eight columns, when the
// store holds a window place (WinX and WinY 0 or more). Whether it did.
bool ApplyFormPos(const TagMapCfg& store, monitor::LineGrid& grid);

// Sets the eight column widths from grid (when there is one) and keeps the
// window's keys (WinX and WinY 0 when none is stored yet, so the widths apply
// at the next start), then saves the file: the number of entries, or -1.
int SavePost(TagMapCfg& store, const monitor::LineGrid* grid);

}  // namespace app
