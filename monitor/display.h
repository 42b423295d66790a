// The display functions: the only way lines show anything in the line grid and to the
// monitoring clients. Each works on the process-wide monitor table `pMonitor` and does
// nothing when there is none; line is the writing line's own number unless stated. The
// rules are TagMonitor's (line_monitor.h); the script built-ins DispInfo( and
// SetDispColor( call DispUserText and DispUserColor.
//
// `pMonitor` is created by the shell after the line host and deleted after the line host
// and the remote control server, so no line thread uses it while it goes; the pointer
// itself is atomic because it is read by every thread.
#pragma once

#include <string_view>

#include "monitor/line_monitor.h"

namespace monitor {

// The process-wide monitor table, or null. The shell sets it after creating the table
// and clears it before deleting it.
TagMonitor* GetMonitor();
void SetMonitor(TagMonitor* monitor);

// -1 for a negative line, else 0 (also without a monitor).
int DispStatus(int line, std::string_view text);
int DispScriptName(int line, std::string_view text);
int DispUserText(int line, int column, std::string_view text);
// 0.
int DispUserColor(int line, int textColor, int background);
void DispSentence(int line, std::string_view source);
void DispKeys(int line, std::string_view keys);

}  // namespace monitor
