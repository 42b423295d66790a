// Process memory and line status figures: GetMemInfo(, GetSysInfo( and
// GetSysInfoVal(.
//
// Memory comes from /proc/self/status: the working set is VmRSS, its peak
// VmHWM; the pagefile usage is the virtual size VmSize, its peak VmPeak. All
// in KiB, saturated at the largest script integer.
#pragma once

#include <cstdint>

namespace builtins {

struct MemFigures {
    int32_t workingSet = 0;
    int32_t peakWorkingSet = 0;
    int32_t pagefile = 0;
    int32_t peakPagefile = 0;
};

MemFigures ReadMemFigures();

}  // namespace builtins
