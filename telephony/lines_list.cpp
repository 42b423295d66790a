// Line type texts, their statistics classes and the line list file.
#include "telephony/lines_list.h"

#include <cstdio>
#include <map>

namespace telephony {
namespace {

// The array is indexed by type code 0 to 8. LineTypeText maps any other code to "OTH ".
constexpr const char* kTypeTexts[] = {"VIR ", "A_EX", "A_IN", "REC ", "DIG ",
                                      "H323", "SIP ", "VOIP", "FAX "};

constexpr const char* kDashLine = "------------------------------------\n";
constexpr const char* kEqualsLine = "==============================================\n";

// A run of consecutive lines of one type; the summary keeps one record per sort key, a
// later group replacing an earlier one with the same key.
void CloseGroup(std::map<std::string, std::string>& groups, uint8_t type, int first, int last) {
    // The zero-padded line numbers in the key make the map order follow line order within a type.
    // "SIP  002-010" sorts before "SIP  010-012", whereas an unpadded "10" would sort before "2".
    char key[64];
    char record[96];
    const char* text = LineTypeText(type);
    std::snprintf(key, sizeof key, "%s %03d-%03d", text, first, last);
    std::snprintf(record, sizeof record, "%d-%d = %s (%d)", first, last, text, last - first + 1);
    groups[key] = record;
}

}  // namespace

const char* LineTypeText(int type) {
    // The range check covers both negative codes and codes past the table.
    if (type < 0 || type >= static_cast<int>(std::size(kTypeTexts))) return "OTH ";
    return kTypeTexts[type];
}

LineClass ClassifyLineType(uint8_t type) {
    switch (type) {
        case 0:
            return LineClass::kVir;
        case 1:
        case 4:
            return LineClass::kEx;
        case 2:
            return LineClass::kIn;
        default:
            return type >= 5 && type <= 127 ? LineClass::kIp : LineClass::kNone;
    }
}

// A type classed kNone changes no count.
void LineClassCounts::Add(uint8_t type) {
    switch (ClassifyLineType(type)) {
        case LineClass::kEx:
            ++ex;
            break;
        case LineClass::kIn:
            ++in;
            break;
        case LineClass::kVir:
            ++vir;
            break;
        case LineClass::kIp:
            ++ip;
            break;
        case LineClass::kNone:
            break;
    }
}

std::string FormatLinesList(const std::vector<LinesListEntry>& lines, int lineCount) {
    std::string out;
    char head[64];
    std::snprintf(head, sizeof head, "linesCount: %d\n", lineCount);
    out += head;
    out += "线路号  类型  名称\n";

    std::map<std::string, std::string> groups;
    int groupFirst = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LinesListEntry& line = lines[i];
        // A group starts at the first entry and at each change of type. The previous run is closed
        // at the line number of the entry before the change, so runs follow table order, not line
        // numbers.
        if (i == 0 || line.type != lines[i - 1].type) {
            out += kDashLine;
            if (i > 0) CloseGroup(groups, lines[i - 1].type, groupFirst, lines[i - 1].lineNo);
            groupFirst = line.lineNo;
        }
        char row[160];
        std::snprintf(row, sizeof row, "%6d  %4s  %s\n", line.lineNo, LineTypeText(line.type),
                      line.name.c_str());
        out += row;
    }
    out += kEqualsLine;
    // The last run has no type change after it, so it is closed here. With no lines, the summary
    // between the two rules is empty.
    if (!lines.empty()) CloseGroup(groups, lines.back().type, groupFirst, lines.back().lineNo);
    out += "线路统计：\n";
    // std::map iterates in key order, so the summary is sorted by type text, then by first line.
    for (const auto& [key, record] : groups) {
        out += record;
        out += "\n";
    }
    out += kEqualsLine;
    return out;
}

bool WriteLinesList(const std::string& fileName, const std::vector<LinesListEntry>& lines,
                    int lineCount) {
    FILE* f = std::fopen(fileName.c_str(), "w");
    if (f == nullptr) return false;
    const std::string text = FormatLinesList(lines, lineCount);
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // fclose runs even after a short write. A true result needs both the full write and a
    // successful close.
    return std::fclose(f) == 0 && ok;
}

}  // namespace telephony
