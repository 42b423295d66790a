/*
 * Checks the text of the lines list. It checks each line type's four-character text and class. It
 * also checks what FormatLinesList builds from table entries and a line count: rows grouped into
 * runs of one type and split by dashes, then a summary of ranges between rows of equals signs.
 */
#include "telephony/lines_list.h"

#include <gtest/gtest.h>

namespace {

using telephony::FormatLinesList;
using telephony::LineClass;
using telephony::LinesListEntry;

// These are the exact widths of the separator rows: 36 dashes between runs and 46 equals signs
// around the summary.
const std::string kDashes(36, '-');
const std::string kEquals(46, '=');

TEST(LinesList, TypeTextsAndClasses) {
    const char* texts[] = {"VIR ", "A_EX", "A_IN", "REC ", "DIG ",
                           "H323", "SIP ", "VOIP", "FAX ", "OTH "};
    // Types 0 to 9 each have their own text, and any other value falls back to the text of 9, as
    // 255 and -1 show.
    for (int type = 0; type <= 9; ++type)
        EXPECT_STREQ(telephony::LineTypeText(type), texts[type]) << type;
    EXPECT_STREQ(telephony::LineTypeText(255), "OTH ");
    EXPECT_STREQ(telephony::LineTypeText(-1), "OTH ");

    struct Case {
        uint8_t type;
        LineClass kind;
    } cases[] = {{0, LineClass::kVir},  {1, LineClass::kEx},     {2, LineClass::kIn},
                 {3, LineClass::kNone}, {4, LineClass::kEx},     {5, LineClass::kIp},
                 {127, LineClass::kIp}, {128, LineClass::kNone}, {255, LineClass::kNone}};
    // Classes reach past the text table: 127 is still IP while 128 and 255 are none.
    for (const Case& c : cases)
        EXPECT_EQ(telephony::ClassifyLineType(c.type), c.kind) << int(c.type);
}

TEST(LinesList, GroupsRunsOfOneTypeAndSortsTheSummaryByTypeText) {
    // Board lines, a recording line, board lines again, then virtual lines: the summary is
    // ordered by type text, then by first line, not by table order.
    std::vector<LinesListEntry> lines = {
        {0, 4, "E1:00"}, {1, 4, "E1:01"},         {2, 3, "R"},
        {3, 4, "E1:03"}, {4, 0, "VirtualLine0#"}, {5, 0, "VirtualLine1#"},
    };
    const std::string expected =
        "linesCount: 6\n"
        "线路号  类型  名称\n" +
        kDashes + "\n" +
        "     0  DIG   E1:00\n"
        "     1  DIG   E1:01\n" +
        kDashes + "\n" + "     2  REC   R\n" + kDashes + "\n" + "     3  DIG   E1:03\n" + kDashes +
        "\n" +
        "     4  VIR   VirtualLine0#\n"
        "     5  VIR   VirtualLine1#\n" +
        kEquals + "\n" +
        "线路统计：\n"
        "0-1 = DIG  (2)\n"
        "3-3 = DIG  (1)\n"
        "2-2 = REC  (1)\n"
        "4-5 = VIR  (2)\n" +
        kEquals + "\n";
    EXPECT_EQ(FormatLinesList(lines, 6), expected);
}

TEST(LinesList, WithoutLinesOnlyTheFrame) {
    const std::string expected =
        "linesCount: 0\n"
        "线路号  类型  名称\n" +
        kEquals + "\n" + "线路统计：\n" + kEquals + "\n";
    // An empty table still prints the count, the header and both equals rows, with no dash rows at
    // all.
    EXPECT_EQ(FormatLinesList({}, 0), expected);
}

}  // namespace
