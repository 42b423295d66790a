// The line types as the line host names and counts them, and the line list
// "LinesList.txt" that the host writes at start: every line with its number, type and
// name, grouped by runs of the same type, followed by a summary of the groups sorted by
// type text and first line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace telephony {

// The four-character text of a line type code: "VIR ", "A_EX", "A_IN", "REC ", "DIG ",
// "H323", "SIP ", "VOIP", "FAX ", and "OTH " for any other code.
const char* LineTypeText(int type);

// What the statistics count a line type as. Types 1 and 4 are external, 2 internal,
// 0 virtual, 5 to 127 Ip; 3 (recording) and the codes above 127 are not counted.
enum class LineClass { kEx, kIn, kVir, kIp, kNone };
LineClass ClassifyLineType(uint8_t type);

// Per-class counts of lines.
struct LineClassCounts {
    int ex = 0;
    int in = 0;
    int vir = 0;
    int ip = 0;
    void Add(uint8_t type);
};

// One row of the line list.
struct LinesListEntry {
    int lineNo = 0;
    uint8_t type = 0;
    std::string name;
};

inline constexpr const char* kLinesListFile = "LinesList.txt";

// The bytes of the line list of lines (in table order; lineCount is the count the
// first row reports).
std::string FormatLinesList(const std::vector<LinesListEntry>& lines, int lineCount);

// Writes FormatLinesList into fileName (created or truncated). false when it cannot be
// written.
bool WriteLinesList(const std::string& fileName, const std::vector<LinesListEntry>& lines,
                    int lineCount);

}  // namespace telephony
